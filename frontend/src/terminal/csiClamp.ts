// Counts of control sequences for which the emulator repeats its work once per unit: an insert of
// 2147483647 lines keeps the page's only thread, every tab with it, busy for most of an hour, and
// a repeat of as many characters stops its pane. Each count is cut to the screen before the
// emulator's own handler reads it, to one that leaves the screen as the whole count would.
import type { IFunctionIdentifier, Terminal } from '@xterm/xterm';

/** The count to act on instead of `n`, when `n` is more than the screen can show. */
type Cut = (term: Terminal, n: number) => number;
const rows: Cut = (t, n) => Math.min(n, t.rows);
const cols: Cut = (t, n) => Math.min(n, t.cols);
// A screen of characters overwrites all of it; the rest only moves the cursor along its row.
const screenful: Cut = (t, n) => {
  const all = t.rows * t.cols;
  return n <= all ? n : all + ((n - all) % t.cols);
};

const CLAMPED: readonly (readonly [final: string, cut: Cut])[] = [
  // IL, DL, SU, SD: lines
  ['L', rows], ['M', rows], ['S', rows], ['T', rows],
  // CHT, CBT, ICH, DCH, ECH: columns
  ['I', cols], ['Z', cols], ['@', cols], ['P', cols], ['X', cols],
  // REP: characters
  ['b', screenful],
];

/** The parameters as the emulator's handlers share them: what a handler changes, the next one reads. */
interface SharedParams {
  length: number;
  params: Int32Array;
}

interface EmulatorCore {
  registerCsiHandler(id: IFunctionIdentifier, handler: (params: SharedParams) => boolean): unknown;
}

/**
 * Installs the clamp on a new emulator; its handlers go with it. The public parser hands handlers
 * a copy of the parameters, so the clamp is registered on the emulator's core, whose handlers run
 * before the built-in ones (the last registered first) on the same parameters.
 */
export function clampCounts(term: Terminal): void {
  const core = (term as unknown as { _core: EmulatorCore })._core;
  for (const [final, cut] of CLAMPED) {
    core.registerCsiHandler({ final }, (p) => {
      if (p.length > 0) p.params[0] = cut(term, p.params[0]);
      return false;
    });
  }
}
