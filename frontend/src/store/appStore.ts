// The main window's store: configuration mirror, tabs and panes, dialogs, sidebar, theme, language.
import { create } from 'zustand';
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import type { Server, Settings, Snippet } from '../bridge/records';
import { applyTheme, findTheme, loadThemeId, saveThemeId } from '../themes/themes';
import { loadLocale, saveLocale, type LocaleId } from '../i18n/translate';
import { storageGet, storageSet } from '../ui/storage';
import {
  findPane, firstPane, folderTitle, listPanes, newLocalPane, newPaneId, newSplitId, newSshPane, newTabId,
  removePane, setSplitRatioIn, splitPane, updatePane, type LocalOptions,
} from '../tabs/layout';
import type { LayoutNode, Pane, Tab } from '../tabs/types';
import { reorder } from '../tabs/reorder';
import { loadSavedTabs, rebuildLayout, restoreMode, saveTabs } from '../tabs/persistence';
import { defaultSettings, newServerTemplate } from './defaults';

export type ToastVariant = 'plain' | 'success' | 'info' | 'warn';
export type SidebarMode = 'full' | 'rail';

export const SETTINGS_SAVE_DELAY_MS = 400;
export const SIDEBAR_WIDTH_WRITE_DELAY_MS = 300;
export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 460;
const COLLAPSED_KEY = 'quorlane.collapsedFolders';

export interface AppState {
  settings: Settings | null;
  servers: Server[];
  folders: string[];
  snippets: Snippet[];
  tabs: Tab[];
  activeTabId: string | null;
  editing: Server | null;
  secretCopySrc: string | null;
  passwordPrompt: Server | null;
  themeId: string;
  locale: LocaleId;
  sidebarMode: SidebarMode;
  sidebarWidth: number;
  autoHide: boolean;
  paletteOpen: boolean;
  settingsOpen: boolean;
  broadcast: boolean;
  toastMsg: string | null;
  toastVariant: ToastVariant;

  setTheme(id: string): void;
  setLocale(locale: LocaleId): void;
  toggleSidebar(): void;
  setSidebarMode(mode: SidebarMode): void;
  setSidebarWidth(width: number): void;
  toggleAutoHide(value?: boolean): void;
  togglePalette(value?: boolean): void;
  toggleSettings(value?: boolean): void;
  toggleBroadcast(value?: boolean): void;

  updateSettings(patch: Partial<Settings>): void;
  loadConfig(): Promise<void>;
  saveSnippets(list: Snippet[]): Promise<void>;
  upsertServer(server: Server, secret?: string): Promise<void>;
  removeServer(id: string): Promise<void>;
  assignFolder(serverId: string, folder: string | null): void;
  createFolder(name: string): void;
  renameFolder(oldName: string, newName: string): Promise<void>;
  deleteFolder(name: string): Promise<void>;
  moveServer(dragId: string, overId: string, after: boolean): void;
  persistServerOrder(): void;
  togglePin(id: string): void;

  openEditor(server?: Server | null, options?: { copySecretFrom?: string }): void;
  closeEditor(): void;
  openSftp(server: Server): Promise<void>;
  openPasswordPrompt(server: Server): void;
  closePasswordPrompt(): void;
  showToast(message: string, duration?: number, variant?: ToastVariant): void;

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

  /** Runs every debounced save now; the window calls it before it closes. */
  flushPendingSaves(): Promise<void>;
}

function initialSidebarWidth(): number {
  const n = Number(storageGet('quorlane.sidebarWidth'));
  return storageGet('quorlane.sidebarWidth') === null || !n || Number.isNaN(n) ? 252 : n;
}

function initialSidebarMode(): SidebarMode {
  const v = storageGet('quorlane.sidebarMode');
  return v ? (v as SidebarMode) : 'full';
}

export function disconnectLayout(node: LayoutNode): void {
  for (const p of listPanes(node)) if (p.sessionId) api.sshDisconnect(p.sessionId).catch(() => {});
}

async function hasSecretOrAssume(serverId: string): Promise<boolean> {
  try {
    return await api.hasSecret(serverId);
  } catch {
    return true;
  }
}

const needsPrompt = async (server: Server) => server.auth === 'password' && !(await hasSecretOrAssume(server.id));

// Timers and flags that live beside the store, not in its state.
let toastTimer: ReturnType<typeof setTimeout> | null = null;
let settingsTimer: ReturnType<typeof setTimeout> | null = null;
let settingsInFlight: Promise<void> | null = null;
let sidebarTimer: ReturnType<typeof setTimeout> | null = null;
let pendingSidebarWidth: number | null = null;
let restoring = false;

function writeSidebarWidth(): void {
  if (sidebarTimer) clearTimeout(sidebarTimer);
  sidebarTimer = null;
  if (pendingSidebarWidth !== null) storageSet('quorlane.sidebarWidth', String(pendingSidebarWidth));
  pendingSidebarWidth = null;
}

export function initialState() {
  return {
    settings: null,
    servers: [],
    folders: [],
    snippets: [],
    tabs: [],
    activeTabId: null,
    editing: null,
    secretCopySrc: null,
    passwordPrompt: null,
    themeId: loadThemeId(),
    locale: loadLocale(),
    sidebarMode: initialSidebarMode(),
    sidebarWidth: initialSidebarWidth(),
    autoHide: storageGet('quorlane.autoHide') === '1',
    paletteOpen: false,
    settingsOpen: false,
    broadcast: false,
    toastMsg: null,
    toastVariant: 'plain' as ToastVariant,
  } satisfies Partial<AppState>;
}

export const useAppStore = create<AppState>()((set, get) => {
  const saveSettingsNow = () => {
    settingsTimer = null;
    const record = get().settings;
    if (!record) return;
    const p = api.saveSettings(record).then(
      () => undefined,
      (e) => console.error('saveSettings', e),
    );
    settingsInFlight = p.finally(() => {
      if (settingsInFlight === p) settingsInFlight = null;
    });
  };

  const appendTab = (title: string, pane: Pane): string => {
    const tab: Tab = { id: newTabId(), title, layout: { type: 'pane', pane }, activePaneId: pane.id };
    set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }));
    return tab.id;
  };

  const mapTab = (tabId: string, fn: (t: Tab) => Tab) =>
    set((s) => {
      const i = s.tabs.findIndex((t) => t.id === tabId);
      if (i < 0) return {};
      const next = fn(s.tabs[i]);
      if (next === s.tabs[i]) return {};
      const tabs = s.tabs.slice();
      tabs[i] = next;
      return { tabs };
    });

  const openSavedServer = async (server: Server, title?: string) => {
    if (await needsPrompt(server)) {
      get().openPasswordPrompt(server);
      return;
    }
    const id = get().openSshTab(server);
    if (title) get().renameTab(id, title);
  };

  return {
    ...initialState(),

    setTheme(id) {
      applyTheme(findTheme(id));
      saveThemeId(id);
      set({ themeId: id });
    },
    setLocale(locale) {
      saveLocale(locale);
      set({ locale });
    },
    toggleSidebar() {
      const mode: SidebarMode = get().sidebarMode === 'full' ? 'rail' : 'full';
      storageSet('quorlane.sidebarMode', mode);
      set({ sidebarMode: mode });
    },
    setSidebarMode(mode) {
      storageSet('quorlane.sidebarMode', mode);
      set({ sidebarMode: mode });
    },
    setSidebarWidth(width) {
      const w = Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
      set({ sidebarWidth: w });
      pendingSidebarWidth = w;
      if (sidebarTimer) clearTimeout(sidebarTimer);
      sidebarTimer = setTimeout(writeSidebarWidth, SIDEBAR_WIDTH_WRITE_DELAY_MS);
    },
    toggleAutoHide(value) {
      const v = value ?? !get().autoHide;
      storageSet('quorlane.autoHide', v ? '1' : '0');
      set({ autoHide: v });
    },
    togglePalette: (value) => set((s) => ({ paletteOpen: value ?? !s.paletteOpen })),
    toggleSettings: (value) => set((s) => ({ settingsOpen: value ?? !s.settingsOpen })),
    toggleBroadcast: (value) => set((s) => ({ broadcast: value ?? !s.broadcast })),

    updateSettings(patch) {
      const base = get().settings ?? defaultSettings(get().themeId);
      set({ settings: { ...base, ...patch } });
      if (typeof patch.theme === 'string' && patch.theme) get().setTheme(patch.theme);
      if (settingsTimer) clearTimeout(settingsTimer);
      settingsTimer = setTimeout(saveSettingsNow, SETTINGS_SAVE_DELAY_MS);
    },
    async loadConfig() {
      const cfg = await api.loadConfig();
      set({
        settings: cfg.settings,
        servers: cfg.servers ?? [],
        folders: (cfg.folders ?? []).map((f) => f.name),
        snippets: cfg.snippets ?? [],
      });
    },
    async saveSnippets(list) {
      set({ snippets: list });
      try {
        await api.saveSnippets(list);
      } catch (e) {
        console.error('saveSnippets', e);
      }
      await get().loadConfig();
    },
    async upsertServer(server, secret) {
      const isNew = server.id === '';
      const copyFrom = get().secretCopySrc;
      const stored = await api.saveServer(server);
      if (typeof secret === 'string' && secret !== '') {
        await api.setSecret(stored.id, secret);
      } else if (isNew && copyFrom) {
        await api.copySecret(copyFrom, stored.id).catch(() => {});
      }
      await get().loadConfig();
    },
    async removeServer(id) {
      await api.deleteServer(id);
      await get().loadConfig();
    },
    assignFolder(serverId, folder) {
      const server = get().servers.find((s) => s.id === serverId);
      if (!server || server.folder === folder) return;
      const copy = { ...server, folder };
      set((s) => ({ servers: s.servers.map((x) => (x.id === serverId ? copy : x)) }));
      api.saveServer(copy).catch((e) => console.error('assignFolder', e));
    },
    createFolder(name) {
      const n = name.trim();
      if (!n || get().folders.includes(n)) return;
      const folders = [...get().folders, n];
      set({ folders });
      api.saveFolders(folders).catch((e) => console.error('createFolder', e));
    },
    async renameFolder(oldName, newName) {
      const n = newName.trim();
      if (!n || n === oldName || get().folders.includes(n)) return;
      try {
        const raw = storageGet(COLLAPSED_KEY);
        const list = raw ? JSON.parse(raw) : null;
        if (Array.isArray(list) && list.includes(oldName)) {
          storageSet(COLLAPSED_KEY, JSON.stringify(list.map((x: unknown) => (x === oldName ? n : x))));
        }
      } catch {
        /* ignored */
      }
      const folders = get().folders.map((f) => (f === oldName ? n : f));
      const servers = get().servers.map((s) => (s.folder === oldName ? { ...s, folder: n } : s));
      set({ folders, servers });
      await api.saveFolders(folders).catch(() => {});
      for (const s of servers) if (s.folder === n) await api.saveServer(s).catch(() => {});
    },
    async deleteFolder(name) {
      const members = get().servers.filter((s) => s.folder === name).map((s) => ({ ...s, folder: null }));
      const folders = get().folders.filter((f) => f !== name);
      set((s) => ({ folders, servers: s.servers.map((x) => (x.folder === name ? { ...x, folder: null } : x)) }));
      await api.saveFolders(folders).catch(() => {});
      for (const s of members) await api.saveServer(s).catch(() => {});
    },
    moveServer(dragId, overId, after) {
      const servers = reorder(get().servers, (s) => s.id, dragId, overId, after);
      if (servers !== get().servers) set({ servers: servers as Server[] });
    },
    persistServerOrder() {
      api.saveServerOrder(get().servers.map((s) => s.id)).catch((e) => console.error('saveServerOrder', e));
    },
    togglePin(id) {
      const pinned = (get().settings ?? defaultSettings(get().themeId)).pinnedServers ?? [];
      const next = pinned.includes(id) ? pinned.filter((x) => x !== id) : [...pinned, id];
      get().updateSettings({ pinnedServers: next });
    },

    openEditor(server, options) {
      set({ editing: server ?? newServerTemplate(), secretCopySrc: options?.copySecretFrom ?? null });
    },
    closeEditor: () => set({ editing: null, secretCopySrc: null }),
    async openSftp(server) {
      try {
        await api.openSftpWindow(server.id);
      } catch (e) {
        get().showToast(errorText(e), 6000, 'warn');
      }
    },
    openPasswordPrompt: (server) => set({ passwordPrompt: server }),
    closePasswordPrompt: () => set({ passwordPrompt: null }),
    showToast(message, duration = 4000, variant = 'plain') {
      set({ toastMsg: message, toastVariant: variant });
      if (toastTimer) clearTimeout(toastTimer);
      toastTimer = null;
      if (duration > 0) {
        toastTimer = setTimeout(() => {
          toastTimer = null;
          set({ toastMsg: null });
        }, duration);
      }
    },

    openSshTab(server, password) {
      const pane = newSshPane(server);
      if (!get().servers.some((s) => s.id === server.id)) pane.adhoc = server;
      if (password !== undefined) pane.password = password;
      const c = get().tabs.filter((t) => listPanes(t.layout).some((p) => p.serverId === server.id)).length;
      if (c > 0) pane.title = `${pane.title} \u00b7${c + 1}`;
      return appendTab(pane.title, pane);
    },
    openLocalTab(title, options) {
      const pane = newLocalPane(title ?? 'Local', options);
      return appendTab(pane.title, pane);
    },
    openLocalTabInFolder(path) {
      return get().openLocalTab(folderTitle(path), { cwd: path });
    },
    openLocalServerTab(entry) {
      const title = entry.name || (entry.path ? folderTitle(entry.path) : '') || 'Local';
      const opts: LocalOptions = {};
      if (entry.path) opts.cwd = entry.path;
      if (entry.startup) opts.startup = entry.startup;
      if (entry.id) opts.serverId = entry.id;
      return get().openLocalTab(title, opts);
    },
    async connectEntry(entry) {
      if (entry.kind === 'local') {
        get().openLocalServerTab(entry);
        return;
      }
      if (await needsPrompt(entry)) get().openPasswordPrompt(entry);
      else get().openSshTab(entry);
    },
    setPane(tabId, paneId, patch) {
      mapTab(tabId, (t) => {
        const layout = updatePane(t.layout, paneId, patch);
        return layout === t.layout ? t : { ...t, layout };
      });
    },
    setActivePane(tabId, paneId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab || !findPane(tab.layout, paneId)) return;
      set({ activeTabId: tabId });
      if (tab.activePaneId !== paneId) mapTab(tabId, (t) => ({ ...t, activePaneId: paneId }));
    },
    splitActive(dir) {
      const tab = get().tabs.find((t) => t.id === get().activeTabId);
      const active = tab ? findPane(tab.layout, tab.activePaneId) : null;
      if (!tab || !active) return;
      const pane: Pane = { id: newPaneId(), kind: active.kind, title: active.title, status: 'connecting' };
      for (const k of ['serverId', 'host', 'user', 'adhoc', 'password'] as const) {
        if (active[k] !== undefined) (pane as unknown as Record<string, unknown>)[k] = active[k];
      }
      const cwd = active.cwd || active.launchCwd;
      if (cwd) pane.launchCwd = cwd;
      mapTab(tab.id, (t) => ({ ...t, layout: splitPane(t.layout, active.id, pane, dir, newSplitId()), activePaneId: pane.id }));
    },
    closePane(tabId, paneId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      const pane = tab ? findPane(tab.layout, paneId) : null;
      if (!tab || !pane) return;
      if (pane.sessionId) api.sshDisconnect(pane.sessionId).catch(() => {});
      const layout = removePane(tab.layout, paneId);
      if (!layout) {
        get().closeTab(tabId);
        return;
      }
      const activePaneId = tab.activePaneId === paneId ? firstPane(layout)!.id : tab.activePaneId;
      mapTab(tabId, (t) => ({ ...t, layout, activePaneId }));
    },
    closeActivePane() {
      const tab = get().tabs.find((t) => t.id === get().activeTabId);
      if (tab) get().closePane(tab.id, tab.activePaneId);
    },
    setSplitRatio(tabId, splitId, ratio) {
      mapTab(tabId, (t) => {
        const layout = setSplitRatioIn(t.layout, splitId, ratio);
        return layout === t.layout ? t : { ...t, layout };
      });
    },
    moveTab(dragId, overId, after) {
      const tabs = reorder(get().tabs, (t) => t.id, dragId, overId, after);
      if (tabs !== get().tabs) set({ tabs: tabs as Tab[] });
    },
    renameTab(tabId, title) {
      mapTab(tabId, (t) => (t.title === title ? t : { ...t, title }));
    },
    duplicateTab(tabId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      const p = tab ? firstPane(tab.layout) : null;
      if (!p) return;
      if (p.kind === 'ssh') {
        const saved = get().servers.find((s) => s.id === p.serverId);
        if (saved) void get().connectEntry(saved);
        else if (p.adhoc) get().openSshTab(p.adhoc, p.password);
        return;
      }
      const opts: LocalOptions = {};
      const cwd = p.cwd || p.launchCwd;
      if (cwd) opts.cwd = cwd;
      if (p.launchStartup) opts.startup = p.launchStartup;
      get().openLocalTab(p.title, opts);
    },
    closeTab(tabId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab) return;
      disconnectLayout(tab.layout);
      set((s) => {
        const tabs = s.tabs.filter((t) => t.id !== tabId);
        const activeTabId = s.activeTabId === tabId ? (tabs[tabs.length - 1]?.id ?? null) : s.activeTabId;
        return { tabs, activeTabId };
      });
    },
    closeOthers(tabId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab) return;
      for (const t of get().tabs) if (t.id !== tabId) disconnectLayout(t.layout);
      set({ tabs: [tab], activeTabId: tabId });
    },
    closeTabsToRight(tabId) {
      const i = get().tabs.findIndex((t) => t.id === tabId);
      if (i < 0) return;
      const right = get().tabs.slice(i + 1);
      if (right.length === 0) return;
      for (const t of right) disconnectLayout(t.layout);
      set((s) => {
        const tabs = s.tabs.slice(0, i + 1);
        const activeTabId = tabs.some((t) => t.id === s.activeTabId) ? s.activeTabId : tabId;
        return { tabs, activeTabId };
      });
    },
    closeAllTabs() {
      for (const t of get().tabs) disconnectLayout(t.layout);
      set({ tabs: [], activeTabId: null });
    },
    setActive(tabId) {
      if (get().tabs.some((t) => t.id === tabId)) set({ activeTabId: tabId });
    },
    nextTab() {
      const { tabs, activeTabId } = get();
      if (tabs.length < 2) return;
      const i = tabs.findIndex((t) => t.id === activeTabId);
      set({ activeTabId: tabs[(i + 1) % tabs.length].id });
    },
    prevTab() {
      const { tabs, activeTabId } = get();
      if (tabs.length < 2) return;
      const i = tabs.findIndex((t) => t.id === activeTabId);
      set({ activeTabId: tabs[(i - 1 + tabs.length) % tabs.length].id });
    },
    gotoTab(n) {
      const tab = get().tabs[n - 1];
      if (tab) set({ activeTabId: tab.id });
    },
    gotoWaitingPane() {
      const all = get().tabs.flatMap((t) => listPanes(t.layout).map((p) => ({ tabId: t.id, pane: p })));
      const live = all.filter((x) => x.pane.status === 'connected');
      let cands = live.filter((x) => x.pane.agentState === 'waiting');
      if (cands.length === 0) cands = live.filter((x) => x.pane.agentState === 'stalled');
      if (cands.length === 0) return;
      const tab = get().tabs.find((t) => t.id === get().activeTabId);
      const at = tab ? cands.findIndex((x) => x.tabId === tab.id && x.pane.id === tab.activePaneId) : -1;
      const target = at >= 0 ? cands[(at + 1) % cands.length] : cands[0];
      get().setActivePane(target.tabId, target.pane.id);
    },
    connectedSessionIds() {
      return get()
        .tabs.flatMap((t) => listPanes(t.layout))
        .filter((p) => p.sessionId && p.status === 'connected')
        .map((p) => p.sessionId!);
    },
    async restoreTabs() {
      const mode = restoreMode(get().settings);
      if (mode === 'none') return;
      restoring = true;
      try {
        if (mode === 'pinned') {
          for (const id of get().settings?.pinnedServers ?? []) {
            if (id === 'local') {
              get().openLocalTab();
              continue;
            }
            const entry = get().servers.find((s) => s.id === id);
            if (!entry) continue;
            if (entry.kind === 'local') get().openLocalServerTab(entry);
            else await openSavedServer(entry);
          }
        } else {
          for (const saved of loadSavedTabs()) {
            const servers = get().servers;
            if (saved.layout) {
              const layout = rebuildLayout(saved.layout, servers);
              if (!layout) continue;
              const first = firstPane(layout)!;
              if (first.kind === 'ssh') {
                const server = servers.find((s) => s.id === first.serverId);
                if (server && (await needsPrompt(server))) {
                  get().openPasswordPrompt(server);
                  continue;
                }
              }
              const tab: Tab = { id: newTabId(), title: String(saved.title ?? first.title), layout, activePaneId: first.id };
              set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }));
            } else if (saved.kind === 'ssh') {
              const server = servers.find((s) => s.id === saved.serverId);
              if (server) await openSavedServer(server, saved.title);
            } else {
              const entry = servers.find((s) => s.kind === 'local' && s.id === saved.serverId);
              if (entry) get().openLocalTab(entry.name || 'Local', { cwd: saved.cwd || entry.path || undefined, serverId: entry.id });
              else get().openLocalTab(saved.title, { cwd: saved.cwd || undefined });
            }
          }
        }
      } finally {
        restoring = false;
        saveTabs(get().tabs);
      }
    },

    async flushPendingSaves() {
      if (settingsTimer) {
        clearTimeout(settingsTimer);
        saveSettingsNow();
      }
      writeSidebarWidth();
      saveTabs(get().tabs);
      if (settingsInFlight) await settingsInFlight;
    },
  };
});

// Tabs are written whenever the list changes, except while the restore rebuilds it.
useAppStore.subscribe((s, prev) => {
  if (!restoring && s.tabs !== prev.tabs) saveTabs(s.tabs);
});

/** Test hook: clears the timers and flags kept beside the store. */
export function resetStoreTimers(): void {
  for (const t of [toastTimer, settingsTimer, sidebarTimer]) if (t) clearTimeout(t);
  toastTimer = settingsTimer = sidebarTimer = null;
  pendingSidebarWidth = null;
  settingsInFlight = null;
  restoring = false;
}
