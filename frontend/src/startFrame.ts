// The page's first frame: the window's frame in the stored theme (for the main window the sidebar's
// column, as wide as it was left, and the status bar; for an SFTP window its panel's colour),
// drawn by the page's entry before the UI's script is loaded. Reading and running that script is
// most of a start: the frame is on screen meanwhile, and the UI's first render replaces it.
import { storedAutoHide, storedSidebarMode, storedSidebarWidth } from './store/sidebarPrefs';

export type WindowKind = 'main' | 'sftp';

/** However long the page goes without drawing a frame, the UI is loaded after this long. */
export const FIRST_PAINT_WAIT_MS = 250;

export function drawStartFrame(root: HTMLElement, kind: WindowKind): void {
  const doc = root.ownerDocument;
  const box = (className: string) => {
    const el = doc.createElement('div');
    el.className = className;
    return el;
  };
  const frame = box(kind === 'sftp' ? 'start-frame sftp-frame' : 'start-frame');
  frame.setAttribute('aria-hidden', 'true');
  if (kind === 'main') {
    // The full sidebar at its width, or the rail (also under an auto-hiding sidebar).
    const full = storedSidebarMode() === 'full' && !storedAutoHide();
    const side = box(full ? 'start-side' : 'start-side rail');
    if (full) side.style.width = `${storedSidebarWidth()}px`;
    const main = box('start-main');
    main.append(box('start-area'), box('start-status'));
    frame.append(side, main);
  }
  root.replaceChildren(frame);
}

/**
 * Runs `fn` once what the page has drawn so far is on screen: a frame runs its animation callbacks
 * before it is painted, and a task queued from one runs after. A page that is not shown draws no
 * frames, so it runs at once; one that draws none for FIRST_PAINT_WAIT_MS does not wait longer.
 */
export function afterFirstPaint(fn: () => void, win: Window = window): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    fn();
  };
  if (win.document.visibilityState === 'hidden') return run();
  win.requestAnimationFrame(() => win.setTimeout(run, 0));
  win.setTimeout(run, FIRST_PAINT_WAIT_MS);
}
