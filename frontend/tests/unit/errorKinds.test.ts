// The error texts the page branches on, as the back-end writes them.
import { describe, expect, it } from 'vitest';
import { connectFailure } from '../../src/bridge/errorKinds';

describe('connect failures', () => {
  it.each([
    ['authentication failed (password)', 'passwordRefused'],
    ['authentication failed (publickey)', 'other'],
    ['authentication failed (agent: no key accepted)', 'other'],
    ['HOST_KEY_CHANGED:web:22:ssh-ed25519 SHA256:abc', 'hostKeyChanged'],
    ['jump host: HOST_KEY_CHANGED:bastion:2222:', 'hostKeyChanged'],
    ['auth error: Access denied', 'other'],
    ['connect failed: Connection refused', 'other'],
    ['', 'other'],
  ])('%s → %s', (text, kind) => expect(connectFailure(text)).toBe(kind));
});
