// The DOM renderer's blinking cursor, stepped by a timer instead of the renderer's CSS animation.
// While an animation runs, the engine drives the page from the display's frame clock, frame after
// frame, even when its steps change the screen only twice a second: at rest that was most of what
// the window cost. Here the cursor element takes a class at each half-period, a style change the
// page draws once. The rules in app.css turn the renderer's animation off and draw the hidden half
// as its keyframes do. A new cursor element (its row drawn again: a key, output, a move, focus)
// starts shown, as a new element's animation did; blurred, or with the blink off, the renderer
// gives the cursor no blink class and the timer stops.
//
// The blink keeps the desktop's pace and, as the desktop's own text cursors and terminals do,
// settles once it has gone on for the desktop's timeout since the user last typed, clicked or
// focused the pane: the cursor then stays shown, and the window draws nothing until something
// happens. Output alone does not start it again.
import type { IDisposable, ITerminalAddon, Terminal } from '@xterm/xterm';
import type { CaretBlink } from '../bridge/host';

export const BLINK_OFF_CLASS = 'cursor-blink-off';
/** Set on the emulator's element while its cursor blinks; a settled cursor is shown and steady. */
export const BLINK_STATE_ATTR = 'data-cursor-blink';
/** The renderer's block cursor shows its text in the cursor's colour while hidden. */
const CURSOR_COLOUR_VAR = '--cursor-blink-colour';
const DEFAULT_CURSOR_COLOUR = '#ffffff';
const BLINKING_CURSOR = '.xterm-rows.xterm-focus .xterm-cursor.xterm-cursor-blink';

export class CursorBlink implements ITerminalAddon {
  private term: Terminal | null = null;
  private cursor: Element | null = null;
  private timer: ReturnType<typeof setInterval> | undefined;
  private colour = '';
  /** How long the cursor has blinked since the last interaction. */
  private blinkedMs = 0;
  private marked = false;
  private readonly subs: IDisposable[] = [];

  constructor(private readonly pace: CaretBlink) {}

  activate(term: Terminal): void {
    this.term = term;
    const follow = (): void => this.follow();
    const interact = (): void => this.interact();
    this.subs.push(term.onRender(follow));
    // Focus and blur redraw the cursor's row without a render event; these listeners come after
    // the emulator's own, so its new cursor is there.
    const input = term.textarea;
    const root = term.element;
    const listen = (target: EventTarget | null | undefined, type: string, fn: () => void): void => {
      target?.addEventListener(type, fn);
      this.subs.push({ dispose: () => target?.removeEventListener(type, fn) });
    };
    listen(input, 'focus', interact);
    listen(input, 'blur', follow);
    listen(input, 'keydown', interact);
    listen(root, 'mousedown', interact);
    follow();
  }

  dispose(): void {
    this.stop();
    this.mark();
    for (const s of this.subs) s.dispose();
    this.subs.length = 0;
    this.term = null;
  }

  private interact(): void {
    this.blinkedMs = 0;
    if (this.query() !== this.cursor) return this.follow();
    if (this.timer === undefined) this.start();
    this.mark();
  }

  private query(): Element | null {
    return this.term?.element?.querySelector(BLINKING_CURSOR) ?? null;
  }

  private follow(): void {
    const cursor = this.query();
    if (cursor === this.cursor) return; // the same element: its phase goes on
    this.stop();
    const root = this.term?.element;
    if (root && cursor) {
      const colour = this.term?.options.theme?.cursor || DEFAULT_CURSOR_COLOUR;
      if (colour !== this.colour) {
        this.colour = colour;
        root.style.setProperty(CURSOR_COLOUR_VAR, colour);
      }
      this.cursor = cursor;
      this.start();
    }
    this.mark();
  }

  /** Blinks the current cursor, shown now, unless the blink has already gone on for its timeout. */
  private start(): void {
    const cursor = this.cursor;
    if (!cursor || this.blinkedMs >= this.pace.timeoutMs) return;
    this.timer = setInterval(() => {
      const hidden = cursor.classList.toggle(BLINK_OFF_CLASS);
      this.blinkedMs += this.pace.halfPeriodMs;
      if (!hidden && this.blinkedMs >= this.pace.timeoutMs) {
        this.settle();
        this.mark();
      }
    }, this.pace.halfPeriodMs);
  }

  /** Ends the blink with the cursor shown; the element stays the one followed. */
  private settle(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    this.cursor?.classList.remove(BLINK_OFF_CLASS);
  }

  private stop(): void {
    this.settle();
    this.cursor = null;
  }

  /** The element's blink attribute, written only when the blink starts or ends. */
  private mark(): void {
    const on = this.timer !== undefined;
    if (on === this.marked) return;
    this.marked = on;
    this.term?.element?.toggleAttribute(BLINK_STATE_ATTR, on);
  }
}
