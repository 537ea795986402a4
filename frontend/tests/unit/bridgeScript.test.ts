import { describe, expect, it } from 'vitest';
import scriptText from '../../src/bridge/bridgeScript.js?raw';
import type { QuorlaneHost } from '../../src/bridge/host';

type Reply = (message: Record<string, unknown>) => Promise<string>;

interface ScriptWindow extends EventTarget {
  webkit?: { messageHandlers: { quorlane: { postMessage(message: string): Promise<string> } } };
  __QUORLANE__?: QuorlaneHost;
  __QUORLANE_DELIVER__?: (batch: unknown[], hold?: () => () => void) => number;
  __QUORLANE_DELIVER_BYTES__?: (header: string, bytes: Uint8Array<ArrayBuffer>) => number;
  __QUORLANE_TAKE_BUFFER__?: (size: number) => Uint8Array<ArrayBuffer>;
}

// The script as a page gets it, run against a window of its own whose message handler answers
// with `reply` and keeps every message it was given; its timers are kept, not run.
function load(reply: Reply = async () => JSON.stringify({ ok: null }), withHandler = true) {
  const posted: Record<string, unknown>[] = [];
  const timers: Array<() => void> = [];
  const win: ScriptWindow = new EventTarget();
  if (withHandler) {
    win.webkit = {
      messageHandlers: {
        quorlane: {
          postMessage: (text: string) => {
            const message = JSON.parse(text) as Record<string, unknown>;
            posted.push(message);
            return reply(message);
          },
        },
      },
    };
  }
  const text = scriptText.replaceAll('__QL_BRIDGE_KEY__', 'key-1').replaceAll('__QL_WINDOW_LABEL__', 'main')
    .replace('"__QL_CARET_BLINK__"', '{"halfPeriodMs":600,"timeoutMs":10000}');
  new Function('window', 'setTimeout', text)(win, (fn: () => void) => timers.push(fn));
  return { win, posted, timers, host: win.__QUORLANE__ as QuorlaneHost };
}

const settle = () => new Promise<void>((resolve) => queueMicrotask(resolve));

describe('bridge script', () => {
  it('installs itself once, read-only, and only where the shell handler exists', () => {
    expect(load(undefined, false).win.__QUORLANE__).toBeUndefined();
    const { win, host } = load();
    expect(host.label).toBe('main');
    expect(host.caretBlink).toEqual({ halfPeriodMs: 600, timeoutMs: 10000 });
    expect(Object.isFrozen(host.caretBlink)).toBe(true);
    new Function('window', scriptText)(win);
    expect(win.__QUORLANE__).toBe(host);
    expect(() => {
      (win as { __QUORLANE__?: unknown }).__QUORLANE__ = {};
    }).toThrow(TypeError);
    expect(Object.keys(win)).not.toContain('__QUORLANE__');
  });

  it('invokes with the key and answers with ok, err or the failure as text', async () => {
    const { host, posted } = load(async (m) => {
      if (m.cmd === 'fine') return JSON.stringify({ ok: { n: 1 } });
      if (m.cmd === 'refused') return JSON.stringify({ err: 'server not found' });
      throw new Error('handler gone');
    });
    await expect(host.invoke('fine', { a: 1 })).resolves.toEqual({ n: 1 });
    expect(posted[0]).toEqual({ t: 'invoke', cmd: 'fine', args: { a: 1 }, k: 'key-1' });
    await expect(host.invoke('refused')).rejects.toBe('server not found');
    expect(posted[1].args).toEqual({});
    await expect(host.invoke('broken')).rejects.toBe('handler gone');
    const sent = posted.length;
    await expect(host.invoke('big', { n: 1n })).rejects.toMatch(/BigInt/);
    expect(posted.length).toBe(sent);
  });

  it('tells the host what it listens to, is ready after the first listen, and unlistens once', async () => {
    const { host, posted } = load();
    const off = host.listen('ssh-data', () => {});
    host.listen('ssh-closed', () => {});
    await settle();
    expect(posted.map((m) => [m.t, m.event, m.on])).toEqual([
      ['listen', 'ssh-data', true],
      ['listen', 'ssh-closed', true],
      ['ready', undefined, undefined],
    ]);
    off();
    off();
    expect(posted.slice(3)).toEqual([{ t: 'listen', event: 'ssh-data', on: false, k: 'key-1' }]);
  });

  it('delivers a batch in order to every listener, past one that throws', () => {
    const { win, host, timers } = load();
    const got: string[] = [];
    host.listen('a', (p) => got.push(`a1:${(p as { v: number }).v}`));
    host.listen('a', () => {
      throw new Error('listener fault');
    });
    host.listen('b', (p) => got.push(`b:${(p as { v: number }).v}`));
    expect(win.__QUORLANE_DELIVER__!([['a', { v: 1 }], ['c', {}], ['b', { v: 2 }], ['a', { v: 3 }]])).toBe(4);
    expect(got).toEqual(['a1:1', 'b:2', 'a1:3']);
    // The listener's fault is thrown again outside the delivery, once per event it got.
    expect(timers).toHaveLength(2);
    expect(timers[0]).toThrow('listener fault');
  });

  it('splits the bytes between events and takes a buffer back only once every holder released it', () => {
    const { win, host } = load();
    const take = win.__QUORLANE_TAKE_BUFFER__!;
    const releases: Array<() => void> = [];
    const seen: string[] = [];
    for (const n of [1, 2]) {
      host.listen('ssh-data', (p) => {
        const payload = p as { bytes: Uint8Array; release: () => void; sessionId: string };
        seen.push(`${n}:${payload.sessionId}:${new TextDecoder().decode(payload.bytes)}`);
        releases.push(payload.release);
      });
    }
    const bytes = take(5);
    expect(bytes.buffer.byteLength).toBe(65536);
    bytes.set(new TextEncoder().encode('abcde'));
    const header = JSON.stringify([
      ['ssh-data', { sessionId: 's1' }, 2],
      ['ssh-data', { sessionId: 's2' }, 3],
    ]);
    expect(win.__QUORLANE_DELIVER_BYTES__!(header, bytes)).toBe(2);
    expect(seen).toEqual(['1:s1:ab', '2:s1:ab', '1:s2:cde', '2:s2:cde']);

    releases.slice(0, 3).forEach((r) => r());
    releases[0]();
    expect(take(5).buffer).not.toBe(bytes.buffer);
    releases[3]();
    const again = take(100);
    expect(again.buffer).toBe(bytes.buffer);
    expect(again.length).toBe(100);
    expect(take(70000).buffer.byteLength).toBe(131072);
  });
});
