import { useEffect, useRef } from 'react';

/** While `open`: a click that reaches the window, or the window losing the focus, calls `close`.
 *  A view keeps clicks inside itself by stopping their propagation. */
export function useCloseOnClickAway(open: boolean, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    const onAway = () => latest.current();
    window.addEventListener('click', onAway);
    window.addEventListener('blur', onAway);
    return () => {
      window.removeEventListener('click', onAway);
      window.removeEventListener('blur', onAway);
    };
  }, [open]);
}
