// The pane's own keys, decided before the emulator sees a key-down.
import type { KeyLike } from '../keys/windowKeys';

export type PaneKey = 'copy' | 'paste' | 'find' | 'zoomIn' | 'zoomOut' | 'zoomReset';

export const FONT_SIZE_DEFAULT = 14;
export const FONT_SIZE_MIN = 8;
export const FONT_SIZE_MAX = 30;

/** Keys compare by their value (not the physical key); Meta counts as Ctrl. */
export function paneKey(e: KeyLike): PaneKey | null {
  if (!(e.ctrlKey || e.metaKey)) return null;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.shiftKey && k === 'c') return 'copy';
  if (e.shiftKey && k === 'v') return 'paste';
  if (k === 'f') return 'find';
  if (k === '=' || k === '+') return 'zoomIn';
  if (k === '-') return 'zoomOut';
  if (k === '0') return 'zoomReset';
  return null;
}

export function zoomedFontSize(current: number | null | undefined, step: number): number {
  const base = current || FONT_SIZE_DEFAULT;
  return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, base + step));
}
