// How the store's slices are put together: each gets the store's set/get and keeps its own timers.
import type { StoreApi } from 'zustand';
import type { ConfigSlice } from './configSlice';
import type { ChromeSlice } from './chromeSlice';
import type { TabsSlice } from './tabsSlice';
import type { ToastSlice } from './toastSlice';

export interface AppState extends ConfigSlice, ChromeSlice, TabsSlice, ToastSlice {
  /** Runs every debounced save now; the window calls it before it closes. */
  flushPendingSaves(): Promise<void>;
}

/** Work a slice holds beside its state: done at once before the window closes, or dropped (tests). */
export interface HeldWork {
  flush(): void | Promise<void>;
  drop(): void;
}

export interface SliceContext {
  set: StoreApi<AppState>['setState'];
  get: StoreApi<AppState>['getState'];
  api: StoreApi<AppState>;
  hold(work: HeldWork): void;
}
