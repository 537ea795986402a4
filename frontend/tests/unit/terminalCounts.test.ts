// Counts of control sequences that the real emulator (xterm.js in jsdom) would repeat its work for:
// cut to the screen before its handlers act, with the same screen as the count itself gives.
import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { clampCounts } from '../../src/terminal/csiClamp';

window.matchMedia ??= ((q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;
HTMLCanvasElement.prototype.getContext = (() => null) as never;

const ROWS = 6;
const COLS = 20;
const MAX = 2147483647;
const parsed = (term: Terminal, data: string) => new Promise<void>((r) => term.write(data, r));

interface SharedParams { length: number; params: Int32Array }
type Core = { registerCsiHandler(id: { final: string }, h: (p: SharedParams) => boolean): unknown };

// Six numbered lines, the cursor on the third at its fourth column, after a printed A (for REP).
const FIXTURE = Array.from({ length: ROWS }, (_, i) => `line ${i} ${'abcdefghij'.slice(0, i + 3)}`).join('\r\n') + '\x1b[3;4HA';

const TABLE: [name: string, final: string, limit: number][] = [
  ['IL', 'L', ROWS], ['DL', 'M', ROWS], ['SU', 'S', ROWS], ['SD', 'T', ROWS],
  ['CHT', 'I', COLS], ['CBT', 'Z', COLS], ['ICH', '@', COLS], ['DCH', 'P', COLS], ['ECH', 'X', COLS],
  // A screenful, and what moves the cursor as far along its row as the whole count does.
  ['REP', 'b', ROWS * COLS + (MAX - ROWS * COLS) % COLS],
];

function screen(term: Terminal) {
  const b = term.buffer.active;
  const lines = [];
  for (let y = 0; y < term.rows; y++) lines.push(b.getLine(b.baseY + y)?.translateToString(true));
  return { lines, x: b.cursorX, y: b.cursorY };
}

describe('counts cut to the screen', () => {
  it.each(TABLE)('%s: the built-in handler gets at most the screen', async (_, final, limit) => {
    const term = new Terminal({ cols: COLS, rows: ROWS, allowProposedApi: true });
    // Registered before the clamp, so it runs after it, just before the built-in handler: it sees
    // what that handler would act on, and keeps a count that was not cut from it.
    const seen: number[] = [];
    (term as unknown as { _core: Core })._core.registerCsiHandler({ final }, (p) => {
      seen.push(p.params[0]);
      return p.params[0] > limit;
    });
    clampCounts(term);
    await parsed(term, FIXTURE);
    await parsed(term, `\x1b[${MAX}${final}\x1b[${limit - 1}${final}\x1b[${final}\x1b[0${final}`);
    expect(seen).toEqual([limit, limit - 1, 0, 0]);
    term.dispose();
  });

  it.each(TABLE)('%s: the screen is the one the whole count gives', async (_, final, limit) => {
    const count = 3 * limit + 7;
    const make = (clamp: boolean) => {
      const term = new Terminal({ cols: COLS, rows: ROWS, allowProposedApi: true });
      if (clamp) clampCounts(term);
      return term;
    };
    const [cut, whole] = [make(true), make(false)];
    for (const term of [cut, whole]) {
      await parsed(term, FIXTURE);
      // Within a scroll region too, where the lines ones act between its margins.
      await parsed(term, `\x1b[${count}${final}X\x1b[2;5r\x1b[4;2HB\x1b[${count}${final}Y`);
    }
    expect(screen(cut)).toEqual(screen(whole));
    cut.dispose();
    whole.dispose();
  });
});
