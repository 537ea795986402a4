// Hands a pane's output to its emulator in slices, a bounded amount ahead of its parser. The
// emulator checks its time budget only between the pieces it was given, so one event of a flood
// (up to a few hundred KiB) would otherwise be parsed in one long task, and a keystroke waits for
// it. What is not yet handed over waits here, in order; the pane's status lines queue behind it.
// A key pressed or released in a pane that is busy with output holds the rest back for a moment,
// so that the page takes the keys that follow (a Ctrl+C, the next command) before more of the
// flood: the web view hands the page its key events one at a time, each once the page has taken
// the one before. The hold is short and each key event renews it: the output it holds is what the
// next command's output waits behind. A pane with nothing waiting is not held: the next output
// there is most likely the key's own echo.
import { FLOOD_BYTES } from './renderPacing';

/** Output handed to the emulator at once: a millisecond or so of parsing. */
export const FEED_SLICE_BYTES = 16 * 1024;
/** At most this much waits in the emulator: enough that its render pacing still sees a flood. */
export const FEED_AHEAD_BYTES = FLOOD_BYTES + 2 * FEED_SLICE_BYTES;
/** How long a key event in the pane holds the output back: a few of the web view's key events. */
export const INPUT_HOLD_MS = 20;

type Write = (data: string | Uint8Array, parsed: () => void) => void;

interface Piece {
  data: string | Uint8Array;
  /** Runs with the piece's byte count once the emulator has parsed it. */
  parsed?: (bytes: number) => void;
  /** Runs after `parsed` of the last piece of what was pushed: the emulator is done with it all. */
  done?: () => void;
}

export class OutputFeed {
  private readonly queue: Piece[] = [];
  private head = 0;
  private inEmulator = 0;
  private heldUntil = 0;
  private resume: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly write: Write,
    private readonly ahead = FEED_AHEAD_BYTES,
    private readonly slice = FEED_SLICE_BYTES,
  ) {}

  /**
   * Queues output (cut into slices) or a line of text (kept whole) behind what waits; `done` runs
   * once the emulator has parsed all of it (never, for what is still queued when the pane goes).
   */
  push(data: string | Uint8Array, parsed?: (bytes: number) => void, done?: () => void): void {
    if (typeof data === 'string' || data.length <= this.slice) this.queue.push({ data, parsed, done });
    else {
      for (let at = 0; at < data.length; at += this.slice) this.queue.push({ data: data.subarray(at, at + this.slice), parsed });
      this.queue[this.queue.length - 1].done = done;
    }
    this.feed();
  }

  /** Output is waiting: not yet handed over, or handed over and not yet parsed. */
  get busy(): boolean {
    return this.head < this.queue.length || this.inEmulator > 0;
  }

  /** While output waits, hands nothing more to the emulator for `ms` (what it has is still parsed). */
  hold(ms = INPUT_HOLD_MS): void {
    if (!this.busy) return;
    const until = performance.now() + ms;
    if (until <= this.heldUntil) return;
    this.heldUntil = until;
    clearTimeout(this.resume);
    this.resume = setTimeout(() => {
      this.resume = undefined;
      this.feed();
    }, ms);
  }

  private feed(): void {
    if (this.resume !== undefined && performance.now() < this.heldUntil) return;
    while (this.head < this.queue.length && this.inEmulator < this.ahead) {
      const piece = this.queue[this.head];
      this.queue[this.head++] = undefined as never;
      if (this.head === this.queue.length) this.queue.length = this.head = 0;
      else if (this.head >= 1024) this.queue.splice(0, this.head), (this.head = 0);
      const n = piece.data.length;
      this.inEmulator += n;
      // The emulator runs this inside its parsing loop, so the next slice joins the same task
      // until its time budget is spent.
      this.write(piece.data, () => {
        this.inEmulator -= n;
        piece.parsed?.(n);
        piece.done?.();
        this.feed();
      });
    }
  }
}
