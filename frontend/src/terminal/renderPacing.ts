// How often a pane's emulator draws while output floods in. A drawn frame of the DOM renderer
// rebuilds every row, and the web view then restyles, lays out and paints them; under a software
// GL that costs several times the parsing of the output it shows, so a flood drawn at the
// display's rate spends most of its time on frames nobody can read. While the emulator is behind
// with its output, a frame waits until FLOOD_FRAME_MS after the last one; typed echo and ordinary
// output still draw on the next frame, and while it is behind the scroll area follows once per
// drawn frame instead of once per line. What a frame costs depends on the machine (on a loaded one
// it can take most of FLOOD_FRAME_MS), so while output still waits to be parsed the next frame
// also waits until the last one took at most FLOOD_DRAW_SHARE of the time since it began.
import type { Terminal } from '@xterm/xterm';

export const FLOOD_FRAME_MS = 100;
/** The share of the page's time a behind pane's frames (rows, style and layout) may take while output waits. */
export const FLOOD_DRAW_SHARE = 0.2;
/** However costly its frames, a pane that is behind draws at least this often. */
export const FLOOD_FRAME_MAX_MS = 1000;
/** Output given to the emulator and not yet parsed above which it counts as behind. */
export const BEHIND_BYTES = 128 * 1024;

// The emulator's own parts this reaches into (xterm.js 6); without them it draws as it always did.
interface RenderDebouncer {
  _innerRefresh(): void;
  _animationFrame: number | undefined;
}
interface SelectionService {
  refresh(isLinuxMouseSelection?: boolean): void;
  readonly hasSelection: boolean;
}
interface Viewport {
  _sync(ydisp?: number): void;
}
interface CoreParts {
  _renderService?: { _renderDebouncer?: RenderDebouncer };
  _selectionService?: SelectionService;
  _viewport?: Viewport;
}

export interface RenderPacing {
  /** Writes to the emulator, counting what waits to be parsed; `parsed` runs once it is. */
  write(data: string | Uint8Array, parsed?: () => void): void;
  /** Whether frames and the scroll area are paced and the idle selection no longer redraws (false: the emulator changed). */
  readonly hooked: boolean;
}

export function paceRendering(term: Terminal, now: () => number = () => performance.now()): RenderPacing {
  const core = (term as unknown as { _core?: CoreParts })._core;
  const debouncer = core?._renderService?._renderDebouncer;
  const selection = core?._selectionService;
  const viewport = core?._viewport;
  let pending = 0;
  let behind = false;
  let drawnAt = -Infinity;
  // The wait after the last frame drawn while behind, from what drawing it cost.
  let floodGap = FLOOD_FRAME_MS;
  const hooked =
    !!debouncer && typeof debouncer._innerRefresh === 'function' &&
    !!selection && typeof selection.refresh === 'function' &&
    !!viewport && typeof viewport._sync === 'function';

  if (hooked) {
    // Every line that scrolls in sets the scroll area's size and position (the scroll bar's
    // elements with it). While behind, only the frame that draws does, once, at the end it shows.
    const sync = viewport._sync.bind(viewport);
    let drawing = false;
    let syncWaits = false;
    viewport._sync = (ydisp?: number) => {
      if (behind && !drawing) {
        syncWaits = true;
        return;
      }
      sync(ydisp);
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
      } finally {
        drawing = false;
      }
    };
    // While behind, the frame's style and layout are brought up to date here rather than after
    // the callback, so that its cost is known; the engine would do the same work right after.
    const drawMeasured = (t: number) => {
      draw();
      if (!behind) return;
      void term.element?.offsetHeight;
      floodGap = Math.min(FLOOD_FRAME_MAX_MS, Math.max(FLOOD_FRAME_MS, (now() - t) / FLOOD_DRAW_SHARE));
    };
    debouncer._innerRefresh = () => {
      const t = now();
      // With nothing left to parse the page is idle, and only the display's pacing holds.
      if (behind && t - drawnAt < (pending > 0 ? floodGap : FLOOD_FRAME_MS)) {
        // Keeps the frame asked for (the rows to draw stay merged in the debouncer), so later
        // refreshes add to it and disposing the emulator cancels it as before.
        debouncer._animationFrame = requestAnimationFrame(() => debouncer._innerRefresh());
        return;
      }
      drawnAt = t;
      behind = pending >= BEHIND_BYTES;
      drawMeasured(t);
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
    write(data, parsed) {
      const n = data.length;
      pending += n;
      if (pending >= BEHIND_BYTES) behind = true;
      term.write(data, () => {
        pending -= n;
        parsed?.();
      });
    },
  };
}
