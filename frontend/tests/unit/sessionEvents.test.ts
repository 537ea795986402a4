import { describe, expect, it, vi } from 'vitest';
import { createSessionRouter, CLOSED_IDS_LIMIT } from '../../src/bridge/sessionEvents';
import { base64ToBytes, bytesToBase64, textToBase64 } from '../../src/bridge/base64';

const data = (sessionId: string, text: string) => ({ sessionId, b64: textToBase64(text) });
const dec = (b: Uint8Array) => new TextDecoder().decode(b);

describe('session router', () => {
  it('replays output that arrived before registration, in order and before later output', () => {
    const r = createSessionRouter();
    r.onData(data('s1', 'a'));
    r.onData(data('s1', 'b'));
    const got: string[] = [];
    r.registerData('s1', (b) => got.push(dec(b)));
    r.onData(data('s1', 'c'));
    expect(got).toEqual(['a', 'b', 'c']);
    expect(r.pendingCount('s1')).toBe(0);
  });

  it('drops output for a released session until the id is registered again', () => {
    const r = createSessionRouter();
    const got: string[] = [];
    r.registerData('s1', (b) => got.push(dec(b)));
    r.release('s1');
    r.onData(data('s1', 'late'));
    expect(r.pendingCount('s1')).toBe(0);
    r.registerData('s1', (b) => got.push(dec(b)));
    expect(r.isClosed('s1')).toBe(false);
    r.onData(data('s1', 'again'));
    expect(got).toEqual(['again']);
  });

  it('forgets the oldest released id after 512 newer releases', () => {
    const r = createSessionRouter();
    for (let i = 0; i <= CLOSED_IDS_LIMIT; i++) r.release(`id-${i}`);
    expect(r.isClosed('id-0')).toBe(false);
    expect(r.isClosed('id-1')).toBe(true);
    r.onData(data('id-0', 'x'));
    expect(r.pendingCount('id-0')).toBe(1);
    r.onData(data('id-1', 'x'));
    expect(r.pendingCount('id-1')).toBe(0);
  });

  it('keeps at most its bound for a session no pane takes, the newest output, and tells what went', () => {
    const r = createSessionRouter(undefined, 10);
    for (const text of ['aaaa', 'bbbb', 'cccc']) r.onData(data('s1', text));
    r.onData(data('s1', 'dd'));
    const seen: string[] = [];
    r.registerData('s1', (b) => seen.push(dec(b)), (n) => seen.push(`dropped:${n}`));
    expect(seen).toEqual(['dropped:4', 'bbbb', 'cccc', 'dd']);
    // One chunk past the bound on its own keeps its tail.
    r.onData(data('s2', '0123456789abc'));
    const tail: string[] = [];
    r.registerData('s2', (b) => tail.push(dec(b)), (n) => tail.push(`dropped:${n}`));
    expect(tail).toEqual(['dropped:3', '3456789abc']);
    const quiet = vi.fn();
    r.onData(data('s3', 'x'));
    r.registerData('s3', () => {}, quiet);
    expect(quiet).not.toHaveBeenCalled();
  });

  // Each chunk from the bridge comes with its buffer's release: the pane gets it with the bytes,
  // output the router lets go of is released here, and the bridge hears of each chunk once.
  it('hands each chunk its release once, to the pane or when the router lets it go', () => {
    const r = createSessionRouter(undefined, 10);
    const released: string[] = [];
    const chunk = (sessionId: string, text: string) =>
      ({ sessionId, bytes: new TextEncoder().encode(text), release: () => released.push(text) });
    // Queued before registration, and past the bound.
    for (const text of ['aaaa', 'bbbb']) r.onData(chunk('s1', text));
    expect(released).toEqual([]);
    r.onData(chunk('s1', 'cccc'));
    r.onData(chunk('s1', 'ddd'));
    expect(released).toEqual(['aaaa', 'bbbb']);
    const held: (() => void)[] = [];
    r.registerData('s1', (_b, release) => held.push(release));
    r.onData(chunk('s1', 'ee'));
    expect(held).toHaveLength(3);
    expect(released).toEqual(['aaaa', 'bbbb']);
    for (const release of held) release(), release();
    expect(released).toEqual(['aaaa', 'bbbb', 'cccc', 'ddd', 'ee']);
    // Queued for a session whose pane goes before it registers, and sent to a released id.
    released.length = 0;
    r.onData(chunk('s2', 'queued'));
    r.release('s2');
    r.onData(chunk('s2', 'late'));
    expect(released).toEqual(['queued', 'late']);
  });

  it('delivers a close that arrived before the pane registered, after the queued output', () => {
    const r = createSessionRouter();
    r.onData(data('s1', 'bye'));
    r.onClosed({ sessionId: 's1', reason: 'eof' });
    const seen: string[] = [];
    r.registerData('s1', (b) => seen.push(`data:${dec(b)}`));
    r.registerClosed('s1', (reason) => seen.push(`closed:${reason}`));
    expect(seen).toEqual(['data:bye', 'closed:eof']);
    // Delivered once: a later registration does not see it again.
    r.registerClosed('s1', (reason) => seen.push(`again:${reason}`));
    expect(seen).toHaveLength(2);
    // A released id never queues a close.
    r.release('s2');
    r.onClosed({ sessionId: 's2', reason: 'closed' });
    const late = vi.fn();
    r.registerClosed('s2', late);
    expect(late).not.toHaveBeenCalled();
  });

  it('subscribes once, "ssh-data" before "ssh-closed" and "ssh-stalled"', async () => {
    const order: string[] = [];
    const listen = vi.fn(async (name: string) => {
      order.push(name);
      return () => {};
    });
    const r = createSessionRouter(listen as never);
    await r.start();
    await r.start();
    expect(order).toEqual(['ssh-data', 'ssh-closed', 'ssh-stalled']);
  });
});

describe('base64', () => {
  it('encodes empty, UTF-8 and multi-slice input like a single-slice conversion', () => {
    expect(bytesToBase64(new Uint8Array())).toBe('');
    expect(textToBase64('é')).toBe('w6k=');
    const big = new Uint8Array(40_000).map((_, i) => (i * 7) % 256);
    const once = btoa(Array.from(big, (b) => String.fromCharCode(b)).join(''));
    expect(bytesToBase64(big)).toBe(once);
    expect(base64ToBytes(once)).toEqual(big);
  });
});
