// Sizes, dates and the order of a pane's rows.
import type { FileEntry } from '../bridge/records';

const oneDecimal = (v: number) => (Math.round(v * 10) / 10).toFixed(1);

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${oneDecimal(bytes / 1024)} KB`;
  if (bytes < 1073741824) return `${oneDecimal(bytes / 1048576)} MB`;
  return `${oneDecimal(bytes / 1073741824)} GB`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatTime(seconds: number | null | undefined): string {
  if (!seconds) return '';
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export type SortKey = 'name' | 'size' | 'mtime';
export interface SortState {
  key: SortKey;
  asc: boolean;
}

export const INITIAL_SORT: SortState = { key: 'name', asc: true };

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** Folders first in either direction; equal sizes or dates fall back to the name, ascending. */
export function sortEntries(entries: readonly FileEntry[], sort: SortState): FileEntry[] {
  const dir = sort.asc ? 1 : -1;
  return [...entries].sort((a, b) => {
    if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
    if (sort.key === 'name') return dir * collator.compare(a.name, b.name);
    const diff = dir * ((a[sort.key] ?? 0) - (b[sort.key] ?? 0));
    return diff !== 0 ? diff : collator.compare(a.name, b.name);
  });
}

/** A click on a column: the same key flips, a new one starts with names A→Z, sizes and dates largest first. */
export function nextSort(sort: SortState, key: SortKey): SortState {
  if (sort.key === key) return { key, asc: !sort.asc };
  return { key, asc: key === 'name' };
}
