// How often a pane's emulator draws while output floods in. A drawn frame of the DOM renderer
// rebuilds every row, and the web view then restyles, lays out and paints them; under a software
// GL that costs several times the parsing of the output it shows, so a flood drawn at the
// display's rate spends most of its time on frames nobody can read. A pane floods when
// FLOOD_BYTES reach it between two frames (many screens of text) or wait in it to be parsed; then
// a frame waits until FLOOD_FRAME_MS after the last one, and while output keeps coming also until
// the last frame took at most FLOOD_DRAW_SHARE of the time since it began (what a frame costs
// depends on the machine: on a slow one it takes most of FLOOD_FRAME_MS). Once the output has
// stopped the next frame comes FLOOD_FRAME_MS after the last, so the end of a flood is drawn at
// once. Typed echo and ordinary output draw on the next frame, and while a pane floods its scroll
// area follows once per drawn frame instead of once per line.
//
// A frame held back waits on a timer, not on display frames: each display frame asked for runs
// the page's whole rendering update even when nothing is drawn, and polling for the frame's time
// at the display's rate cost a flood about a sixth of the page's time. Output that stops while a
// frame is held lets it come FLOOD_FRAME_MS after the last.
//
// A key pressed while a pane floods (a Ctrl+C, the next command) holds its frames until the
// output stops, for at most KEY_FRAME_HOLD_MS: a flood's frame costs the page a few hundred ms on
// a slow machine, and one drawn just then showed output already gone by while the key, its echo
// and the next command's output waited behind it. The output after a Ctrl+C stops within a few
// tens of ms, and its end is drawn at once.
//
// The emulator also parses its output in slices of about 12 ms, each started by a timer the one
// before set; the engine holds back a timer set that deep in a chain of timers by at least 4 ms,
// which left the page idle between the slices of a flood. Each slice now starts from a message
// instead, which nothing holds back: the emulator's timer only passes it on.
import type { Terminal } from '@xterm/xterm';

export const FLOOD_FRAME_MS = 100;
/** The share of the page's time a behind pane's frames (rows, style and layout) may take while output waits. */
export const FLOOD_DRAW_SHARE = 0.1;
/** However costly its frames, a pane that is behind draws at least this often. */
export const FLOOD_FRAME_MAX_MS = 1000;
/** Output given to the emulator since its last frame, or not yet parsed, from which it floods. */
export const FLOOD_BYTES = 128 * 1024;
/** Output has stopped when all is parsed and nothing came for this long. */
export const FLOOD_QUIET_MS = 40;
/** After a key in a flooding pane, its frames wait this long at most for the output to stop. */
export const KEY_FRAME_HOLD_MS = 250;

// The emulator's own parts this reaches into (xterm.js 6); without them it draws as it always did.
interface RenderDebouncer {
  _innerRefresh(): void;
  _animationFrame: number | undefined;
  dispose(): void;
}
interface SelectionService {
  refresh(isLinuxMouseSelection?: boolean): void;
  readonly hasSelection: boolean;
}
interface Viewport {
  _sync(ydisp?: number): void;
}
interface WriteBuffer {
  write(data: string | Uint8Array, callback?: () => void): void;
  _innerWrite(lastTime?: number, promiseResult?: boolean): void;
  dispose(): void;
  readonly _writeBuffer: unknown[];
  readonly _bufferOffset: number;
}
interface CoreParts {
  _syncTextArea?(): void;
  _renderService?: { _renderDebouncer?: RenderDebouncer };
  _selectionService?: SelectionService;
  _viewport?: Viewport;
  _writeBuffer?: WriteBuffer;
}

const isWriteBuffer = (b: WriteBuffer | undefined): b is WriteBuffer =>
  !!b && typeof b.write === 'function' && typeof b._innerWrite === 'function' && typeof b.dispose === 'function' &&
  Array.isArray(b._writeBuffer) && typeof b._bufferOffset === 'number';

/** Starts the emulator's next slice of parsing from a message rather than from its own timer. */
function unclampParsing(buffer: WriteBuffer): void {
  const inner = buffer._innerWrite.bind(buffer);
  const write = buffer.write.bind(buffer);
  const dispose = buffer.dispose.bind(buffer);
  const channel = new MessageChannel();
  let writing = false;
  let posted = false;
  let disposed = false;
  channel.port1.onmessage = () => {
    posted = false;
    if (!disposed && buffer._writeBuffer.length > buffer._bufferOffset) inner();
  };
  buffer.write = (data, callback) => {
    writing = true;
    try {
      write(data, callback);
    } finally {
      writing = false;
    }
  };
  buffer._innerWrite = (lastTime, promiseResult) => {
    // Parsing right after a keystroke (from within write) and the continuation of an async
    // handler (with its arguments) run as they always did; a bare call comes from the timer.
    if (writing || lastTime !== undefined) {
      inner(lastTime, promiseResult);
      return;
    }
    if (posted) return;
    posted = true;
    channel.port2.postMessage(null);
  };
  buffer.dispose = () => {
    disposed = true;
    channel.port1.close();
    dispose();
  };
}

/** Timers of the pacing; the tests give their own clock's. */
export interface PacingTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const pageTimers: PacingTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// The debouncer's frame while the pacing holds it: it then asks for no frame of its own, and no
// display frame has this number, so cancelling it cancels nothing.
const HELD_FRAME = -1;

export interface RenderPacing {
  /** Writes to the emulator, counting what waits to be parsed; `parsed` runs once it is. */
  write(data: string | Uint8Array, parsed?: () => void): void;
  /** Whether frames and the scroll area are paced, the idle selection no longer redraws and parsing starts its slices from messages (false: the emulator changed). */
  readonly hooked: boolean;
  /**
   * A key went down in the pane: while it floods, its frames wait for the output to stop (at most
   * KEY_FRAME_HOLD_MS). `outputHeldMs`: how long the output is held back for the key before it
   * goes on, which is no stop.
   */
  keyPressed(outputHeldMs?: number): void;
}

export function paceRendering(
  term: Terminal,
  now: () => number = () => performance.now(),
  timers: PacingTimers = pageTimers,
): RenderPacing {
  const core = (term as unknown as { _core?: CoreParts })._core;
  const debouncer = core?._renderService?._renderDebouncer;
  const selection = core?._selectionService;
  const viewport = core?._viewport;
  const writeBuffer = core?._writeBuffer;
  let pending = 0; // given to the emulator, not yet parsed
  let sinceFrame = 0; // given to the emulator since the last frame
  let writtenAt = -Infinity;
  let flooding = false;
  let drawnAt = -Infinity;
  // The wait after the last frame drawn while output kept coming, from what drawing it cost.
  let floodGap = FLOOD_FRAME_MS;
  // Called when all output given is parsed: a frame held for a flood may come sooner.
  let outputStopped: () => void = () => {};
  // Frames wait for the output to stop until then (a key was pressed while flooding).
  let keyHoldUntil = -Infinity;
  const hooked =
    !!debouncer && typeof debouncer._innerRefresh === 'function' && typeof debouncer.dispose === 'function' &&
    !!selection && typeof selection.refresh === 'function' &&
    !!viewport && typeof viewport._sync === 'function' &&
    typeof core?._syncTextArea === 'function' &&
    isWriteBuffer(writeBuffer);

  if (hooked) {
    unclampParsing(writeBuffer);
    // Every line that scrolls in sets the scroll area's size and position (the scroll bar's
    // elements with it). While flooding, only the frame that draws does, once, at the end it shows.
    const sync = viewport._sync.bind(viewport);
    let drawing = false;
    let syncWaits = false;
    viewport._sync = (ydisp?: number) => {
      if (flooding && !drawing) {
        syncWaits = true;
        return;
      }
      sync(ydisp);
    };
    // The input element follows the cursor on every parsed piece of output, and each move of it
    // makes the page restyle, lay out and paint at the display's rate. While flooding it follows
    // at the frames drawn.
    const syncTextArea = core._syncTextArea!.bind(core);
    let textAreaWaits = false;
    core._syncTextArea = () => {
      if (flooding && !drawing) {
        textAreaWaits = true;
        return;
      }
      syncTextArea();
    };
    const drawFrame = debouncer._innerRefresh.bind(debouncer);
    const draw = () => {
      drawing = true;
      try {
        drawFrame();
        if (syncWaits) {
          syncWaits = false;
          sync();
        }
        if (textAreaWaits) {
          textAreaWaits = false;
          syncTextArea();
        }
      } finally {
        drawing = false;
      }
    };
    const innerRefresh = () => debouncer._innerRefresh();
    const askFrame = () => {
      debouncer._animationFrame = requestAnimationFrame(innerRefresh);
    };
    let held: unknown; // the timer of a frame held back
    let quiet: unknown; // the check, while a frame is held, that the output has stopped
    const clear = (handle: unknown) => {
      if (handle !== undefined) timers.clear(handle);
    };
    // The rows to draw stay merged in the debouncer, so later refreshes add to the held frame.
    const hold = (ms: number) => {
      debouncer._animationFrame = HELD_FRAME;
      clear(held);
      held = timers.set(() => {
        held = undefined;
        askFrame();
      }, ms);
      outputStopped();
    };
    // While a frame is held and all output is parsed: once nothing more has come for
    // FLOOD_QUIET_MS, the frame looks again at once and waits only as the end of a flood does.
    outputStopped = () => {
      if (held === undefined || pending > 0) return;
      clear(quiet);
      quiet = timers.set(() => {
        quiet = undefined;
        if (held === undefined || pending > 0) return;
        if (now() - writtenAt < FLOOD_QUIET_MS) {
          outputStopped();
          return;
        }
        clear(held);
        held = undefined;
        askFrame();
      }, Math.max(0, writtenAt + FLOOD_QUIET_MS - now()));
    };
    const dispose = debouncer.dispose.bind(debouncer);
    debouncer.dispose = () => {
      clear(held);
      clear(quiet);
      held = quiet = undefined;
      if (debouncer._animationFrame === HELD_FRAME) debouncer._animationFrame = undefined;
      dispose();
    };
    debouncer._innerRefresh = () => {
      const t = now();
      const coming = pending > 0 || t - writtenAt < FLOOD_QUIET_MS;
      flooding ||= sinceFrame >= FLOOD_BYTES;
      if (flooding && coming && t < keyHoldUntil) {
        hold(keyHoldUntil - t);
        return;
      }
      const due = drawnAt + (coming ? floodGap : FLOOD_FRAME_MS);
      if (flooding && t < due) {
        hold(due - t);
        return;
      }
      drawnAt = t;
      sinceFrame = 0;
      // A flood ends with the frame that finds its output stopped.
      flooding &&= coming;
      draw();
      if (!flooding) return;
      // The frame's style and layout are brought up to date here rather than after the callback,
      // so that its cost is known; the engine would do the same work right after.
      void term.element?.offsetHeight;
      floodGap = Math.min(FLOOD_FRAME_MAX_MS, Math.max(FLOOD_FRAME_MS, (now() - t) / FLOOD_DRAW_SHARE));
    };
    // Every scroll asks the selection to redraw, and the DOM renderer answers that by drawing all
    // rows once more, outside the pacing and even while the pane is hidden. With no selection
    // shown and none to show there is nothing to redraw.
    const refresh = selection.refresh.bind(selection);
    let shown = false;
    selection.refresh = (isLinuxMouseSelection?: boolean) => {
      const has = selection.hasSelection;
      if (!has && !shown) return;
      shown = has;
      refresh(isLinuxMouseSelection);
    };
  }

  return {
    hooked,
    keyPressed(outputHeldMs = 0) {
      if (!flooding) return;
      const t = now();
      keyHoldUntil = t + KEY_FRAME_HOLD_MS;
      writtenAt = Math.max(writtenAt, t + outputHeldMs);
    },
    write(data, parsed) {
      const n = data.length;
      pending += n;
      sinceFrame += n;
      writtenAt = now();
      if (pending >= FLOOD_BYTES) flooding = true;
      term.write(data, () => {
        pending -= n;
        parsed?.();
        if (pending === 0) outputStopped();
      });
    },
  };
}
