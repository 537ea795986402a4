// The column widths and the divider, shared by both panes and kept in local storage.
import { storageGet, storageSet } from '../ui/storage';
import { combine, listen } from '../ui/listen';

export interface ColWidths {
  size: number;
  mtime: number;
}

export const COLS_KEY = 'quorlane.sftpCols';
export const SPLIT_KEY = 'quorlane.sftpSplit';
export const DEFAULT_COLS: ColWidths = { size: 64, mtime: 112 };
export const COL_MIN = 48;
export const COL_MAX = 240;
export const SPLIT_MIN = 25;
export const SPLIT_MAX = 75;

export function loadCols(): ColWidths {
  try {
    const v = JSON.parse(storageGet(COLS_KEY) ?? '') as unknown;
    if (v && typeof v === 'object') {
      const { size, mtime } = v as Record<string, unknown>;
      if (typeof size === 'number' && typeof mtime === 'number') return { size, mtime };
    }
  } catch {
    /* the default applies */
  }
  return { ...DEFAULT_COLS };
}

export function saveCols(cols: ColWidths): void {
  storageSet(COLS_KEY, JSON.stringify({ size: cols.size, mtime: cols.mtime }));
}

export function loadSplit(): number {
  const raw = storageGet(SPLIT_KEY);
  const v = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return v >= SPLIT_MIN && v <= SPLIT_MAX ? v : 50;
}

export function saveSplit(split: number): void {
  storageSet(SPLIT_KEY, String(split));
}

/** The size and date columns are right-aligned, so dragging a grip to the left widens its column. */
export function dragColWidth(startWidth: number, startX: number, x: number): number {
  return Math.min(COL_MAX, Math.max(COL_MIN, startWidth + (startX - x)));
}

export function dragSplit(x: number, left: number, width: number): number {
  if (width <= 0) return 50;
  const v = Math.round(((x - left) / width) * 1000) / 10;
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, v));
}

/** Follows the pointer over the whole window from a press until its release. */
export function followPointer(onMove: (e: MouseEvent) => void, onRelease: () => void): void {
  const listeners = combine(
    listen(window, 'mousemove', onMove),
    listen(window, 'mouseup', () => {
      listeners.dispose();
      onRelease();
    }),
  );
}
