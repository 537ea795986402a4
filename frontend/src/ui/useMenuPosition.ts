import { useLayoutEffect, useRef, useState } from 'react';
import { useReturnFocus } from './focusReturn';

export const MENU_MARGIN = 6;

export interface Point {
  x: number;
  y: number;
}

/** Keeps a w×h menu requested at a point inside a W×H window, flipping it left or up when needed. */
export function placeMenu(req: Point, w: number, h: number, W: number, H: number): Point {
  let x = req.x + w > W - MENU_MARGIN ? req.x - w : req.x;
  let y = req.y + h > H - MENU_MARGIN ? req.y - h : req.y;
  x = Math.min(Math.max(x, MENU_MARGIN), W - w - MENU_MARGIN);
  y = Math.min(Math.max(y, MENU_MARGIN), H - h - MENU_MARGIN);
  return { x, y };
}

/** Where a menu requested at a point shows; the keyboard goes back where it was when it closes. */
export function useMenuPosition<T extends HTMLElement = HTMLDivElement>(requested: Point | null) {
  const ref = useRef<T>(null);
  useReturnFocus(requested !== null);
  const [menuPos, setMenuPos] = useState<Point | null>(requested);
  useLayoutEffect(() => {
    if (!requested) {
      setMenuPos(null);
      return;
    }
    const el = ref.current;
    if (!el) {
      setMenuPos(requested);
      return;
    }
    const r = el.getBoundingClientRect();
    setMenuPos(placeMenu(requested, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [requested]);
  return { ref, menuPos };
}
