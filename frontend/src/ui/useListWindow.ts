// Draws only the items of a long list that are in its scroll view (see listWindow.ts). Items keep
// the height they were last drawn with, by key; one never drawn counts the height last drawn for
// an item of its kind, or its kind's estimate before any was.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { listen } from './listen';
import { listWindow, type ListWindow } from './listWindow';

/** A view whose size is not known yet (not laid out, or no layout at all) counts as this tall. */
const UNKNOWN_VIEW_HEIGHT = 1200;

export interface ListWindowOptions {
  /** The element that scrolls. */
  scroller: RefObject<HTMLElement | null>;
  /** The element inside it that holds the items, below whatever comes before them. */
  region: RefObject<HTMLElement | null>;
  keys: readonly string[];
  /** The kind of an item ("row", "head"…): items of one kind are mostly of one height. */
  kind: (index: number) => string;
  /** Each kind's height until an item of it has been drawn. */
  estimates: Readonly<Record<string, number>>;
  /** Drawn beyond each edge of the view, in pixels. */
  margin?: number;
}

export interface ListWindowState extends ListWindow {
  /** The ref of the element of an item: its height is read after each drawing. */
  measure: (key: string, kind: string) => (el: HTMLElement | null) => void;
}

interface View {
  top: number;
  height: number;
}

function viewOf(scroller: HTMLElement, region: HTMLElement | null): View {
  const regionTop = region ? region.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop : 0;
  const height = scroller.clientHeight > 0 ? scroller.clientHeight : UNKNOWN_VIEW_HEIGHT;
  return { top: scroller.scrollTop - regionTop, height };
}

export function useListWindow({ scroller, region, keys, kind, estimates, margin = 600 }: ListWindowOptions): ListWindowState {
  const heights = useRef(new Map<string, number>());
  const typical = useRef(new Map<string, number>());
  const drawn = useRef(new Map<string, { el: HTMLElement; kind: string }>());
  const [view, setView] = useState<View>({ top: 0, height: UNKNOWN_VIEW_HEIGHT });
  const [, setMeasured] = useState(0);

  const follow = useCallback(() => {
    const s = scroller.current;
    if (!s) return;
    const next = viewOf(s, region.current);
    setView((prev) => (prev.top === next.top && prev.height === next.height ? prev : next));
  }, [scroller, region]);

  useEffect(() => {
    const s = scroller.current;
    if (!s) return;
    const scrolled = listen(s, 'scroll', follow, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(follow);
    resized?.observe(s);
    return () => {
      scrolled.dispose();
      resized?.disconnect();
    };
  }, [scroller, follow]);

  // After each drawing: the heights the drawn items really have, and where the items start (the
  // rows above them come and go). It is drawn again only when a height differs from the one it
  // counted: items first drawn at their kind's height (a search's new rows) leave it as it is.
  useLayoutEffect(() => {
    let changed = false;
    for (const [key, { el, kind: k }] of drawn.current) {
      const h = el.getBoundingClientRect().height;
      const known = heights.current.get(key);
      if (h > 0 && known !== h) {
        const counted = known ?? typical.current.get(k) ?? estimates[k] ?? 0;
        heights.current.set(key, h);
        if (typical.current.get(k) !== h) {
          typical.current.set(k, h);
          changed = true;
        }
        if (counted !== h) changed = true;
      }
    }
    follow();
    if (changed) setMeasured((n) => n + 1);
  });

  const sizes = keys.map((k, i) => {
    const known = heights.current.get(k);
    if (known !== undefined) return known;
    const sort = kind(i);
    return typical.current.get(sort) ?? estimates[sort] ?? 0;
  });
  const shown = listWindow(sizes, view.top, view.height, margin);

  const measure = useCallback(
    (key: string, itemKind: string) => (el: HTMLElement | null) => {
      if (el) drawn.current.set(key, { el, kind: itemKind });
      else drawn.current.delete(key);
    },
    [],
  );
  return { ...shown, measure };
}
