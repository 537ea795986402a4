// The main window's store, made of slices: configuration mirror, tabs and panes, window chrome, toasts.
// Each slice owns its timers; the store runs or drops them all through the work the slices hold.
import { create } from 'zustand';
import { createChromeSlice, initialChrome } from './chromeSlice';
import { createConfigSlice, initialConfig } from './configSlice';
import { createTabsSlice, initialTabs } from './tabsSlice';
import { createToastSlice, initialToast } from './toastSlice';
import type { AppState, HeldWork, SliceContext } from './slice';

export type { AppState } from './slice';
export type { ToastVariant } from './slice';
export type { SidebarMode } from './slice';
export { SIDEBAR_MAX, SIDEBAR_MIN, SIDEBAR_WIDTH_WRITE_DELAY_MS } from './chromeSlice';
export { SETTINGS_SAVE_DELAY_MS } from './configSlice';
export { disconnectLayout } from './tabsSlice';

/** The data fields at load, as read from local storage. */
export function initialState() {
  return { ...initialConfig(), ...initialTabs(), ...initialChrome(), ...initialToast() } satisfies Partial<AppState>;
}

export function createAppStore() {
  const held: HeldWork[] = [];
  const store = create<AppState>()((set, get, api) => {
    const ctx: SliceContext = { set, get, api, hold: (w) => void held.push(w) };
    return {
      ...createConfigSlice(ctx),
      ...createChromeSlice(ctx),
      ...createTabsSlice(ctx),
      ...createToastSlice(ctx),
      async flushPendingSaves() {
        await Promise.all(held.map((w) => w.flush()));
      },
    };
  });
  return Object.assign(store, {
    /** Drops every pending timer and flag of the slices (tests). */
    dropHeldWork: () => held.forEach((w) => w.drop()),
  });
}

export const useAppStore = createAppStore();

/** Test hook: clears the timers and flags the store keeps beside its state. */
export const resetStoreTimers = () => useAppStore.dropHeldWork();
