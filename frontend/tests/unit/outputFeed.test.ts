// A pane's output on its way into the real emulator (xterm.js in jsdom): handed over in slices,
// never more than the bound waiting in the emulator, every byte parsed once and in order, the
// pane's own lines in their place between the session's output; a key pressed holds the rest back.
import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { FEED_SLICE_BYTES, INPUT_HOLD_MS, OutputFeed } from '../../src/terminal/outputFeed';

window.matchMedia ??= ((q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;
HTMLCanvasElement.prototype.getContext = (() => null) as never;

const lines = (from: number, to: number) => {
  let s = '';
  for (let i = from; i < to; i++) s += `line ${i}\r\n`;
  return new TextEncoder().encode(s);
};

describe('output feed', () => {
  it('hands the emulator slices, a bounded amount ahead, all of it in order', async () => {
    const term = new Terminal({ cols: 40, rows: 5, scrollback: 100000 });
    const ahead = 4 * FEED_SLICE_BYTES;
    let inEmulator = 0, most = 0, biggest = 0;
    const feed = new OutputFeed((data, parsed) => {
      inEmulator += data.length;
      most = Math.max(most, inEmulator);
      biggest = Math.max(biggest, data.length);
      term.write(data, () => {
        inEmulator -= data.length;
        parsed();
      });
    }, ahead);
    const acked: number[] = [];
    const first = lines(0, 20000); // one event of a flood, some 230 KB
    feed.push(first, (n) => acked.push(n));
    feed.push('\x1b[90m[pane line]\x1b[0m\r\n');
    const second = lines(20000, 20010);
    const done = new Promise<void>((r) => feed.push(second, (n) => (acked.push(n), n === second.length && r())));
    expect(inEmulator).toBeLessThanOrEqual(ahead);
    await done;
    expect(biggest).toBe(FEED_SLICE_BYTES);
    expect(most).toBeLessThan(ahead + FEED_SLICE_BYTES);
    expect(acked.reduce((a, b) => a + b, 0)).toBe(first.length + second.length);
    const buf = term.buffer.active;
    const text = Array.from({ length: buf.length }, (_, i) => buf.getLine(i)!.translateToString(true)).filter((l) => l);
    expect(text.slice(0, 3)).toEqual(['line 0', 'line 1', 'line 2']);
    expect(text.slice(19999, 20003)).toEqual(['line 19999', '[pane line]', 'line 20000', 'line 20001']);
    expect(text.at(-1)).toBe('line 20009');
    expect(text.length).toBe(20011);
    term.dispose();
  });

  // The bytes' buffer goes back to the bridge only when the emulator has parsed every slice of them.
  it('runs done once all of an output, or a line, has been parsed, and not before', () => {
    const inEmulator: (() => void)[] = [];
    const feed = new OutputFeed((_data, parsed) => inEmulator.push(parsed), 8 * FEED_SLICE_BYTES);
    const done: string[] = [];
    feed.push(new Uint8Array(3 * FEED_SLICE_BYTES), undefined, () => done.push('big'));
    feed.push(new Uint8Array(10), undefined, () => done.push('small'));
    for (let i = 0; i < 3; i++) {
      expect(done).toEqual([]);
      inEmulator.shift()!();
    }
    expect(done).toEqual(['big']);
    inEmulator.shift()!();
    expect(done).toEqual(['big', 'small']);
  });

  it('holds back what is not yet handed over for a moment after a key, then goes on', async () => {
    const handed: number[] = [];
    const inEmulator: (() => void)[] = [];
    const feed = new OutputFeed((data, parsed) => (handed.push(data.length), inEmulator.push(parsed)), 2 * FEED_SLICE_BYTES);
    feed.push(new Uint8Array(4 * FEED_SLICE_BYTES));
    expect(handed).toEqual([FEED_SLICE_BYTES, FEED_SLICE_BYTES]);
    feed.hold();
    // What the emulator had is parsed; nothing more goes while the key is being taken.
    inEmulator.shift()!();
    feed.push('typed echo');
    expect(handed.length).toBe(2);
    await new Promise((r) => setTimeout(r, INPUT_HOLD_MS + 20));
    expect(handed).toEqual([FEED_SLICE_BYTES, FEED_SLICE_BYTES, FEED_SLICE_BYTES]);
    for (let i = 0; i < 3; i++) inEmulator.shift()!();
    expect(handed).toEqual([...Array(4).fill(FEED_SLICE_BYTES), 'typed echo'.length]);
  });

  // A key in an idle pane: its echo is the next output, and it goes straight to the emulator.
  it('holds nothing back after a key while no output waits', () => {
    const handed: (string | number)[] = [];
    const inEmulator: (() => void)[] = [];
    const feed = new OutputFeed((data, parsed) => (handed.push(typeof data === 'string' ? data : data.length), inEmulator.push(parsed)));
    feed.push(new Uint8Array(100));
    inEmulator.shift()!(); // parsed: the pane is idle again
    feed.hold();
    feed.push('a');
    expect(handed).toEqual([100, 'a']);
  });
});
