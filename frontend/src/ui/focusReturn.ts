// Where the keyboard goes when an overlay (the palette, a dialog, a menu) closes. Removing the
// focused element leaves the focus on the page's body, where typing reaches nothing: the view that
// owns the keyboard's home (the active terminal pane) takes it back, unless something else took
// the focus meanwhile (a field or a pane the overlay's action opened).
import { useEffect } from 'react';

let home: (() => void) | null = null;
/** Overlays open now: while one shows, the keyboard is its own. */
let open = 0;

/** Set by the view that gives the keyboard its home; null when there is none. */
export function setKeyboardHome(focus: (() => void) | null): void {
  home = focus;
}

/**
 * On the next frame, after the views the close changed have taken their own focus; not while
 * another overlay shows (the palette's action may open a dialog).
 */
export function returnFocus(): void {
  requestAnimationFrame(() => {
    const el = document.activeElement;
    if (open > 0 || (el && el !== document.body)) return;
    home?.();
  });
}

/** An overlay shown while `shown`: the keyboard goes home when it closes or its view goes. */
export function useReturnFocus(shown: boolean): void {
  useEffect(() => {
    if (!shown) return;
    open++;
    return () => {
      open--;
      returnFocus();
    };
  }, [shown]);
}
