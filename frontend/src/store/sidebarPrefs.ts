// The sidebar's layout as this machine keeps it (local storage): read at start by the store, and by
// the page's first frame, which draws the sidebar's column before the UI's script has run.
import { storageGet } from '../ui/storage';

export type SidebarMode = 'full' | 'rail';

export const SIDEBAR_WIDTH_KEY = 'quorlane.sidebarWidth';
export const SIDEBAR_MODE_KEY = 'quorlane.sidebarMode';
export const AUTO_HIDE_KEY = 'quorlane.autoHide';
export const DEFAULT_SIDEBAR_WIDTH = 252;

export function storedSidebarWidth(): number {
  const stored = storageGet(SIDEBAR_WIDTH_KEY);
  const n = Number(stored);
  return stored === null || !n || Number.isNaN(n) ? DEFAULT_SIDEBAR_WIDTH : n;
}

export function storedSidebarMode(): SidebarMode {
  return (storageGet(SIDEBAR_MODE_KEY) || 'full') as SidebarMode;
}

export function storedAutoHide(): boolean {
  return storageGet(AUTO_HIDE_KEY) === '1';
}
