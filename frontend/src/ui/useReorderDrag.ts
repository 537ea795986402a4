import { useCallback, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { combine, listen } from './listen';

export const DRAG_THRESHOLD = 5;
const CLICK_SWALLOW_MS = 400;

export interface ReorderOptions {
  axis: 'x' | 'y';
  onMove: (dragId: string, targetId: string, after: boolean) => void;
  onCommit: (dragId: string, dropZone: string | null) => void;
  enabled?: (id: string) => boolean;
  canMove?: (dragId: string, targetId: string) => boolean;
  onTap?: (id: string) => void;
}

/** Decides, for a pointer over an entry's box, whether the drop goes after the entry. */
export function isAfter(axis: 'x' | 'y', rect: { left: number; top: number; width: number; height: number }, x: number, y: number): boolean {
  return axis === 'x' ? x > rect.left + rect.width / 2 : y > rect.top + rect.height / 2;
}

function swallowNextClick(): void {
  const swallow = listen(window, 'click', (e) => {
    e.stopPropagation();
    e.preventDefault();
    done();
  }, true);
  const timer = setTimeout(() => done(), CLICK_SWALLOW_MS);
  const done = () => {
    clearTimeout(timer);
    swallow.dispose();
  };
}

export function useReorderDrag(options: ReorderOptions) {
  // Options are read at each event, so the latest callbacks apply during a drag.
  const opts = useRef(options);
  opts.current = options;
  const [dragId, setDragId] = useState<string | null>(null);
  const [dropZone, setDropZone] = useState<string | null>(null);

  const startProps = useCallback(
    (id: string) => ({
      onPointerDown(e: ReactPointerEvent<HTMLElement>) {
        if (e.button !== 0) return;
        const mayDrag = !opts.current.enabled || opts.current.enabled(id);
        const el = e.currentTarget;
        const pointerId = e.pointerId;
        const x0 = e.clientX;
        const y0 = e.clientY;
        let dragging = false;
        let zone: string | null = null;

        const move = (ev: PointerEvent) => {
          if (!mayDrag) return;
          if (!dragging) {
            if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_THRESHOLD) return;
            dragging = true;
            // Captured only once the drag starts: a capture from the press would retarget the
            // clicks and double-clicks of a plain press (a tab's rename) to the entry itself.
            try {
              el.setPointerCapture(pointerId);
            } catch {
              /* ignored */
            }
            setDragId(id);
            document.body.classList.add('reordering');
          }
          const under = document.elementFromPoint(ev.clientX, ev.clientY);
          const zoneEl = under?.closest<HTMLElement>('[data-drop-zone]');
          zone = zoneEl?.dataset.dropZone ?? null;
          setDropZone(zone);
          const target = under?.closest<HTMLElement>('[data-reorder-id]');
          const targetId = target?.dataset.reorderId;
          if (!target || !targetId || targetId === id) return;
          if (opts.current.canMove && !opts.current.canMove(id, targetId)) return;
          opts.current.onMove(id, targetId, isAfter(opts.current.axis, target.getBoundingClientRect(), ev.clientX, ev.clientY));
        };
        const end = (ev: PointerEvent) => {
          listeners.dispose();
          document.body.classList.remove('reordering');
          if (ev.type === 'pointercancel') {
            setDragId(null);
            setDropZone(null);
            return;
          }
          if (dragging) {
            swallowNextClick();
            opts.current.onCommit(id, zone);
          } else {
            opts.current.onTap?.(id);
          }
          setDragId(null);
          setDropZone(null);
        };
        const listeners = combine(listen(window, 'pointermove', move), listen(window, 'pointerup', end), listen(window, 'pointercancel', end));
      },
    }),
    [],
  );

  return { dragId, dropZone, startProps };
}
