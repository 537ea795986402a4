// The store's shape: each slice's fields and actions, and how the slices are put together (each
// gets the store's set/get and keeps its own timers). The slices' modules hold their bodies.
import type { StoreApi } from 'zustand';
import type { Server, Settings, Snippet } from '../bridge/records';
import type { LocaleId } from '../i18n/translate';
import type { LocalOptions } from '../tabs/layout';
import type { Pane, Tab } from '../tabs/types';
import type { SidebarMode } from './sidebarPrefs';

export interface ConfigSlice {
  settings: Settings | null;
  servers: Server[];
  folders: string[];
  snippets: Snippet[];

  updateSettings(patch: Partial<Settings>): void;
  loadConfig(): Promise<void>;
  saveSnippets(list: Snippet[]): Promise<void>;
  /** `onSaved` gets the stored record as soon as save_server answers, before the secret is stored. */
  upsertServer(server: Server, secret?: string, onSaved?: (stored: Server) => void): Promise<void>;
  removeServer(id: string): Promise<void>;
  assignFolder(serverId: string, folder: string | null): void;
  createFolder(name: string): void;
  renameFolder(oldName: string, newName: string): Promise<void>;
  deleteFolder(name: string): Promise<void>;
  moveServer(dragId: string, overId: string, after: boolean): void;
  persistServerOrder(): void;
  togglePin(id: string): void;
}

export type { SidebarMode };

export interface ChromeSlice {
  themeId: string;
  locale: LocaleId;
  sidebarMode: SidebarMode;
  sidebarWidth: number;
  autoHide: boolean;
  paletteOpen: boolean;
  settingsOpen: boolean;
  broadcast: boolean;
  editing: Server | null;
  secretCopySrc: string | null;
  passwordPrompt: Server | null;
  /** Where the prompt's password goes instead of a new tab: a pane whose password was refused. */
  passwordRetry: ((password: string) => void) | null;

  setTheme(id: string): void;
  setLocale(locale: LocaleId): void;
  toggleSidebar(): void;
  setSidebarMode(mode: SidebarMode): void;
  setSidebarWidth(width: number): void;
  toggleAutoHide(value?: boolean): void;
  togglePalette(value?: boolean): void;
  toggleSettings(value?: boolean): void;
  toggleBroadcast(value?: boolean): void;

  openEditor(server?: Server | null, options?: { copySecretFrom?: string }): void;
  closeEditor(): void;
  openSftp(server: Server): Promise<void>;
  openPasswordPrompt(server: Server, retry?: (password: string) => void): void;
  /** Like openPasswordPrompt, but waits its turn behind a prompt already showing (start-up restore). */
  queuePasswordPrompt(server: Server): void;
  closePasswordPrompt(): void;
}

export interface TabsSlice {
  tabs: Tab[];
  activeTabId: string | null;

  openSshTab(server: Server, password?: string): string;
  openLocalTab(title?: string, options?: LocalOptions): string;
  openLocalTabInFolder(path: string): string;
  openLocalServerTab(entry: Server): string;
  connectEntry(entry: Server): Promise<void>;
  setPane(tabId: string, paneId: string, patch: Partial<Pane>): void;
  setActivePane(tabId: string, paneId: string): void;
  splitActive(dir: 'row' | 'col'): void;
  closePane(tabId: string, paneId: string): void;
  closeActivePane(): void;
  setSplitRatio(tabId: string, splitId: string, ratio: number): void;
  moveTab(dragId: string, overId: string, after: boolean): void;
  renameTab(tabId: string, title: string): void;
  duplicateTab(tabId: string): void;
  closeTab(tabId: string): void;
  closeOthers(tabId: string): void;
  closeTabsToRight(tabId: string): void;
  closeAllTabs(): void;
  setActive(tabId: string): void;
  nextTab(): void;
  prevTab(): void;
  gotoTab(n: number): void;
  gotoWaitingPane(): void;
  connectedSessionIds(): string[];
  restoreTabs(): Promise<void>;
}

export type ToastVariant = 'plain' | 'success' | 'info' | 'warn';

export interface ToastSlice {
  toastMsg: string | null;
  toastVariant: ToastVariant;
  /** A duration of 0 keeps the message until the next one. */
  showToast(message: string, duration?: number, variant?: ToastVariant): void;
}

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
