import { useEffect, useRef } from 'react';

/** While `active`, any click in the window and the window losing focus call `close` (open menus). */
export function useCloseOnWindowClick(active: boolean, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!active) return;
    const run = () => latest.current();
    window.addEventListener('click', run);
    window.addEventListener('blur', run);
    return () => {
      window.removeEventListener('click', run);
      window.removeEventListener('blur', run);
    };
  }, [active]);
}

/** Escape anywhere in the window, also inside fields, calls `onEscape` (modal dialogs). */
export function useWindowEscape(onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') latest.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
