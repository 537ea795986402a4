// The DOM renderer's blinking cursor, stepped by a timer instead of the renderer's CSS animation.
// While an animation runs, the engine drives the page from the display's frame clock, frame after
// frame, even when its steps change the screen only twice a second: at rest that was most of what
// the window cost. Here the cursor element takes a class at each half-period, a style change the
// page draws once. The rules in app.css turn the renderer's animation off and draw the hidden half
// as its keyframes do. A new cursor element (its row drawn again: a key, output, a move, focus)
// starts shown, as a new element's animation did; blurred, or with the blink off, the renderer
// gives the cursor no blink class and the timer stops.
import type { IDisposable, ITerminalAddon, Terminal } from '@xterm/xterm';

/** Half of the renderer's blink period (its animation: 1 s, shown then hidden). */
export const BLINK_HALF_PERIOD_MS = 500;
export const BLINK_OFF_CLASS = 'cursor-blink-off';
/** The renderer's block cursor shows its text in the cursor's colour while hidden. */
const CURSOR_COLOUR_VAR = '--cursor-blink-colour';
const DEFAULT_CURSOR_COLOUR = '#ffffff';
const BLINKING_CURSOR = '.xterm-rows.xterm-focus .xterm-cursor.xterm-cursor-blink';

export class CursorBlink implements ITerminalAddon {
  private term: Terminal | null = null;
  private cursor: Element | null = null;
  private timer: ReturnType<typeof setInterval> | undefined;
  private colour = '';
  private readonly subs: IDisposable[] = [];

  activate(term: Terminal): void {
    this.term = term;
    const follow = (): void => this.follow();
    this.subs.push(term.onRender(follow));
    // Focus and blur redraw the cursor's row without a render event; these listeners come after
    // the emulator's own, so its new cursor is there.
    const input = term.textarea;
    for (const type of ['focus', 'blur']) input?.addEventListener(type, follow);
    this.subs.push({ dispose: () => { for (const type of ['focus', 'blur']) input?.removeEventListener(type, follow); } });
    follow();
  }

  dispose(): void {
    this.stop();
    for (const s of this.subs) s.dispose();
    this.subs.length = 0;
    this.term = null;
  }

  private follow(): void {
    const root = this.term?.element;
    const cursor = root?.querySelector(BLINKING_CURSOR) ?? null;
    if (cursor === this.cursor) return; // the same element: its phase goes on
    this.stop();
    if (!root || !cursor) return;
    const colour = this.term?.options.theme?.cursor || DEFAULT_CURSOR_COLOUR;
    if (colour !== this.colour) {
      this.colour = colour;
      root.style.setProperty(CURSOR_COLOUR_VAR, colour);
    }
    this.cursor = cursor;
    this.timer = setInterval(() => cursor.classList.toggle(BLINK_OFF_CLASS), BLINK_HALF_PERIOD_MS);
  }

  private stop(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    this.cursor?.classList.remove(BLINK_OFF_CLASS);
    this.cursor = null;
  }
}
