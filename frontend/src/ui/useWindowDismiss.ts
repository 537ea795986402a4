import { useEffect, useRef } from 'react';
import { combine, listen } from './listen';

/** While `open`: a click that reaches the window, or the window losing the focus, calls `close`
 *  (open menus and pop-ups); with `escape`, so does the Escape key. A view keeps clicks inside
 *  itself by stopping their propagation. */
export function useCloseOnClickAway(open: boolean, close: () => void, { escape = false } = {}): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    const onAway = () => latest.current();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') latest.current();
    };
    return combine(
      listen(window, 'click', onAway),
      listen(window, 'blur', onAway),
      escape && listen(window, 'keydown', onKey, true),
    ).dispose;
  }, [open, escape]);
}

/** Escape anywhere in the window, also inside fields, calls `onEscape` (modal dialogs). */
export function useWindowEscape(onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') latest.current();
    };
    return listen(window, 'keydown', onKey).dispose;
  }, []);
}
