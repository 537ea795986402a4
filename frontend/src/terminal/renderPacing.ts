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
// frame is held lets it come FLOOD_FRAME_MS after the last; once it is due it is drawn there and
// then, not at the next display frame.
//
// A key pressed while a pane floods (a Ctrl+C, the next command) holds its frames until the
// output stops, for at most KEY_FRAME_HOLD_MS: a flood's frame costs the page a few hundred ms on
// a slow machine, and one drawn just then showed output already gone by while the key, its echo
// and the next command's output waited behind it. The output after a Ctrl+C stops within a few
// tens of ms, and its end is drawn once nothing more came for KEY_QUIET_MS: the shell's answer
// to the next command comes in one or two events a few ms apart.
//
// The emulator also parses its output in slices of about 12 ms, each started by a timer the one
// before set; the engine holds back a timer set that deep in a chain of timers by at least 4 ms,
// which left the page idle between the slices of a flood. Each slice now starts from a message
// instead, which nothing holds back: the emulator's timer only passes it on.
import type { ITerminalAddon, Terminal } from '@xterm/xterm';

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
/** Within that wait, output has stopped when all is parsed and nothing came for this long. */
export const KEY_QUIET_MS = 20;

// The emulator's own parts this reaches into (xterm.js 6, pinned in package.json); without them it
// draws as it always did, and `missing` names what was not found.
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
interface Hooks {
  core: CoreParts & { _syncTextArea(): void };
  debouncer: RenderDebouncer;
  selection: SelectionService;
  viewport: Viewport;
  writeBuffer: WriteBuffer;
}

const isFn = (x: unknown) => typeof x === 'function';

/** The emulator's parts the pacing needs, or the names of those it lacks. */
function findHooks(term: Terminal): Hooks | string[] {
  const core = (term as unknown as { _core?: CoreParts })._core;
  const debouncer = core?._renderService?._renderDebouncer;
  const selection = core?._selectionService;
  const viewport = core?._viewport;
  const b = core?._writeBuffer;
  const missing = [
    !isFn(debouncer?._innerRefresh) && '_renderService._renderDebouncer._innerRefresh',
    !isFn(debouncer?.dispose) && '_renderService._renderDebouncer.dispose',
    !isFn(selection?.refresh) && '_selectionService.refresh',
    !isFn(viewport?._sync) && '_viewport._sync',
    !isFn(core?._syncTextArea) && '_syncTextArea',
    !(isFn(b?.write) && isFn(b?._innerWrite) && isFn(b?.dispose)) && '_writeBuffer.write/_innerWrite/dispose',
    !(Array.isArray(b?._writeBuffer) && typeof b?._bufferOffset === 'number') && '_writeBuffer._writeBuffer/_bufferOffset',
  ].filter((x): x is string => !!x);
  if (missing.length > 0) return missing;
  return { core: core as Hooks['core'], debouncer: debouncer!, selection: selection!, viewport: viewport!, writeBuffer: b! };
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

/**
 * The pacing as an emulator add-on: activate() puts its hooks in place, dispose() (or the
 * emulator's) takes them out again. Output goes to the emulator through write().
 */
export class RenderPacing implements ITerminalAddon {
  private term: Terminal | null = null;
  private hooks: Hooks | null = null;
  private missingParts: readonly string[] = [];
  // The emulator's own members, replaced while active: each restores itself.
  private restores: (() => void)[] = [];
  private pending = 0; // given to the emulator, not yet parsed
  private sinceFrame = 0; // given to the emulator since the last frame
  private writtenAt = -Infinity;
  private flooding = false;
  private drawnAt = -Infinity;
  // The wait after the last frame drawn while output kept coming, from what drawing it cost.
  private floodGap = FLOOD_FRAME_MS;
  // Frames wait for the output to stop until then (a key was pressed while flooding).
  private keyHoldUntil = -Infinity;
  // While flooding, only the frame that draws sets the scroll area and moves the input element.
  private drawing = false;
  private syncWaits = false;
  private textAreaWaits = false;
  private held: unknown; // the timer of a frame held back
  private quiet: unknown; // the check, while a frame is held, that the output has stopped
  private shownSelection = false;
  // The emulator's next slice of parsing, asked for by a message.
  private channel: MessageChannel | null = null;
  private writing = false;
  private posted = false;
  private bufferDisposed = false;

  constructor(
    private readonly now: () => number = () => performance.now(),
    private readonly timers: PacingTimers = pageTimers,
  ) {}

  /** Whether frames and the scroll area are paced, the idle selection no longer redraws and parsing starts its slices from messages (false: the emulator changed). */
  get hooked(): boolean {
    return this.hooks !== null;
  }

  /** The emulator's parts that were not found at activate(); empty when hooked. */
  get missing(): readonly string[] {
    return this.missingParts;
  }

  activate(term: Terminal): void {
    this.term = term;
    const found = findHooks(term);
    if (Array.isArray(found)) {
      this.missingParts = found;
      return;
    }
    this.hooks = found;
    this.unclampParsing(found.writeBuffer);
    this.paceFrames(found);
  }

  dispose(): void {
    const h = this.hooks;
    this.hooks = null;
    this.clearTimers();
    const restores = this.restores.splice(0).reverse();
    // An emulator disposed first keeps the hooks: its own timers may still call them, and there
    // they do nothing.
    if (!h || this.bufferDisposed) return;
    for (const restore of restores) restore();
    // A slice of parsing asked for still comes; then the channel closes.
    if (!this.posted) this.channel?.port1.close();
    // A frame held back is asked for as the emulator itself would.
    if (h.debouncer._animationFrame === HELD_FRAME) h.debouncer._animationFrame = requestAnimationFrame(() => h.debouncer._innerRefresh());
  }

  /** Writes to the emulator, counting what waits to be parsed; `parsed` runs once it is. */
  write(data: string | Uint8Array, parsed?: () => void): void {
    const term = this.term;
    if (!term) return;
    const n = data.length;
    this.pending += n;
    this.sinceFrame += n;
    this.writtenAt = this.now();
    if (this.pending >= FLOOD_BYTES) this.flooding = true;
    term.write(data, () => {
      this.pending -= n;
      parsed?.();
      if (this.pending === 0) this.outputStopped();
    });
  }

  /**
   * A key went down in the pane: while it floods, its frames wait for the output to stop (at most
   * KEY_FRAME_HOLD_MS). `outputHeldMs`: how long the output is held back for the key before it
   * goes on, which is no stop.
   */
  keyPressed(outputHeldMs = 0): void {
    if (!this.flooding) return;
    const t = this.now();
    this.keyHoldUntil = t + KEY_FRAME_HOLD_MS;
    this.writtenAt = Math.max(this.writtenAt, t + outputHeldMs);
  }

  /** Puts `fn` in place of `obj[key]` until dispose(); returns the original, bound. */
  private replace<T extends object, K extends keyof T>(obj: T, key: K, fn: T[K]): T[K] {
    const original = obj[key];
    obj[key] = fn;
    this.restores.push(() => {
      obj[key] = original;
    });
    return (original as unknown as (...a: unknown[]) => unknown).bind(obj) as T[K];
  }

  /** Starts the emulator's next slice of parsing from a message rather than from its own timer. */
  private unclampParsing(buffer: WriteBuffer): void {
    const channel = new MessageChannel();
    this.channel = channel;
    const inner = this.replace(buffer, '_innerWrite', (lastTime, promiseResult) => {
      // Parsing right after a keystroke (from within write) and the continuation of an async
      // handler (with its arguments) run as they always did; a bare call comes from the timer.
      if (this.writing || lastTime !== undefined) {
        inner(lastTime, promiseResult);
        return;
      }
      if (this.posted) return;
      this.posted = true;
      channel.port2.postMessage(null);
    });
    channel.port1.onmessage = () => {
      this.posted = false;
      if (!this.bufferDisposed && buffer._writeBuffer.length > buffer._bufferOffset) inner();
      if (!this.hooks) channel.port1.close();
    };
    const write = this.replace(buffer, 'write', (data, callback) => {
      this.writing = true;
      try {
        write(data, callback);
      } finally {
        this.writing = false;
      }
    });
    const dispose = this.replace(buffer, 'dispose', () => {
      this.bufferDisposed = true;
      channel.port1.close();
      dispose();
    });
  }

  private paceFrames({ core, debouncer, selection, viewport }: Hooks): void {
    // Every line that scrolls in sets the scroll area's size and position (the scroll bar's
    // elements with it). While flooding, only the frame that draws does, once, at the end it shows.
    const sync = this.replace(viewport, '_sync', (ydisp?: number) => {
      if (this.flooding && !this.drawing) {
        this.syncWaits = true;
        return;
      }
      sync(ydisp);
    });
    // The input element follows the cursor on every parsed piece of output, and each move of it
    // makes the page restyle, lay out and paint at the display's rate. While flooding it follows
    // at the frames drawn.
    const syncTextArea = this.replace(core, '_syncTextArea', () => {
      if (this.flooding && !this.drawing) {
        this.textAreaWaits = true;
        return;
      }
      syncTextArea();
    });
    const drawFrame = this.replace(debouncer, '_innerRefresh', () => this.refresh(drawFrame, sync, syncTextArea));
    const dispose = this.replace(debouncer, 'dispose', () => {
      this.clearTimers();
      if (debouncer._animationFrame === HELD_FRAME) debouncer._animationFrame = undefined;
      dispose();
    });
    // Every scroll asks the selection to redraw, and the DOM renderer answers that by drawing all
    // rows once more, outside the pacing and even while the pane is hidden. With no selection
    // shown and none to show there is nothing to redraw.
    const refresh = this.replace(selection, 'refresh', (isLinuxMouseSelection?: boolean) => {
      const has = selection.hasSelection;
      if (!has && !this.shownSelection) return;
      this.shownSelection = has;
      refresh(isLinuxMouseSelection);
    });
  }

  /** The debouncer's frame: drawn now, or held while the pane floods. */
  private refresh(drawFrame: () => void, sync: () => void, syncTextArea: () => void): void {
    const t = this.now();
    const coming = this.pending > 0 || t - this.writtenAt < this.quietMs(t);
    this.flooding ||= this.sinceFrame >= FLOOD_BYTES;
    if (this.flooding && coming && t < this.keyHoldUntil) {
      this.hold(this.keyHoldUntil - t, true);
      return;
    }
    const due = this.drawnAt + (coming ? this.floodGap : FLOOD_FRAME_MS);
    if (this.flooding && t < due) {
      this.hold(due - t, coming);
      return;
    }
    this.drawnAt = t;
    this.sinceFrame = 0;
    // A flood ends with the frame that finds its output stopped.
    this.flooding &&= coming;
    this.drawing = true;
    try {
      drawFrame();
      if (this.syncWaits) {
        this.syncWaits = false;
        sync();
      }
      if (this.textAreaWaits) {
        this.textAreaWaits = false;
        syncTextArea();
      }
    } finally {
      this.drawing = false;
    }
    if (!this.flooding) return;
    // The frame's style and layout are brought up to date here rather than after the callback,
    // so that its cost is known; the engine would do the same work right after.
    void this.term?.element?.offsetHeight;
    this.floodGap = Math.min(FLOOD_FRAME_MAX_MS, Math.max(FLOOD_FRAME_MS, (this.now() - t) / FLOOD_DRAW_SHARE));
  }

  private askFrame(): void {
    const debouncer = this.hooks?.debouncer;
    if (debouncer) debouncer._animationFrame = requestAnimationFrame(() => debouncer._innerRefresh());
  }

  private clearTimer(handle: unknown): void {
    if (handle !== undefined) this.timers.clear(handle);
  }

  private clearTimers(): void {
    this.clearTimer(this.held);
    this.clearTimer(this.quiet);
    this.held = this.quiet = undefined;
  }

  // The rows to draw stay merged in the debouncer, so later refreshes add to the held frame.
  // Output already stopped waits for the frame's time alone: looking for its stop again would
  // only come back here.
  private hold(ms: number, coming: boolean): void {
    const debouncer = this.hooks?.debouncer;
    if (!debouncer) return;
    debouncer._animationFrame = HELD_FRAME;
    this.clearTimer(this.held);
    this.held = this.timers.set(() => {
      this.held = undefined;
      this.askFrame();
    }, ms);
    if (coming) this.outputStopped();
  }

  // While a frame is held and all output is parsed: once nothing more has come for
  // FLOOD_QUIET_MS (KEY_QUIET_MS after a key), the frame looks again at once and waits only as
  // the end of a flood does.
  private outputStopped(): void {
    if (this.held === undefined || this.pending > 0) return;
    this.clearTimer(this.quiet);
    this.quiet = this.timers.set(() => {
      this.quiet = undefined;
      if (this.held === undefined || this.pending > 0) return;
      if (this.now() - this.writtenAt < this.quietMs(this.now())) {
        this.outputStopped();
        return;
      }
      this.clearTimer(this.held);
      this.held = undefined;
      // Drawn now: a display frame asked for came some 10 ms later, and the end of the output
      // is what the user waits for.
      this.hooks?.debouncer._innerRefresh();
    }, Math.max(0, this.writtenAt + this.quietMs(this.now()) - this.now()));
  }

  private quietMs(t: number): number {
    return t < this.keyHoldUntil ? KEY_QUIET_MS : FLOOD_QUIET_MS;
  }
}

/** Paces a live emulator's frames: the add-on, loaded. */
export function paceRendering(term: Terminal, now?: () => number, timers?: PacingTimers): RenderPacing {
  const pacing = new RenderPacing(now, timers);
  term.loadAddon(pacing);
  return pacing;
}
