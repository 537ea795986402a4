// The open tabs with their pane layouts, the actions on them, and their saved form.
import { api } from '../bridge/api';
import {
  findPane, firstPane, folderTitle, listPanes, newLocalPane, newPaneId, newSplitId, newSshPane, newTabId,
  removePane, setSplitRatioIn, splitPane, updatePane, type LocalOptions,
} from '../tabs/layout';
import type { LayoutNode, Pane, Tab } from '../tabs/types';
import { reorder } from '../tabs/reorder';
import { localShellTitle } from '../tabs/shellTitle';
import { restoreMode, saveTabs } from '../tabs/persistence';
import { createRestore, needsPasswordPrompt } from './tabRestore';
import type { SliceContext, TabsSlice } from './slice';

export function initialTabs() {
  return { tabs: [], activeTabId: null } satisfies Partial<TabsSlice>;
}

/**
 * The store owns the session of a pane it closes: a pane that shows its session connected has it
 * disconnected here, once. Its view (PaneSession) then only lets go of the session's output; it
 * disconnects what it drops while the pane stays (a reconnect, a late reply, a cancel).
 */
function disconnectPane(p: Pane): void {
  if (p.sessionId && p.status === 'connected') api.sshDisconnect(p.sessionId).catch(() => {});
}

export function disconnectLayout(node: LayoutNode): void {
  for (const p of listPanes(node)) disconnectPane(p);
}

/** What a split pane takes over from the pane it splits: the same server, password and folder. */
function splitFrom(active: Pane): Pane {
  const pane: Pane = { id: newPaneId(), kind: active.kind, title: active.title, status: 'connecting' };
  for (const k of ['serverId', 'host', 'user', 'adhoc', 'password'] as const) {
    if (active[k] !== undefined) (pane as unknown as Record<string, unknown>)[k] = active[k];
  }
  const cwd = active.cwd || active.launchCwd;
  if (cwd) pane.launchCwd = cwd;
  return pane;
}

export function createTabsSlice(ctx: SliceContext): TabsSlice {
  const { set, get, api: store, hold } = ctx;
  // Tabs are written whenever the list changes, except while the restore rebuilds it.
  let restoring = false;
  store.subscribe((s, prev) => {
    if (!restoring && s.tabs !== prev.tabs) saveTabs(s.tabs);
  });
  hold({
    flush: () => saveTabs(get().tabs),
    drop: () => void (restoring = false),
  });
  const restore = createRestore(ctx);

  const appendTab = (title: string, pane: Pane): string => {
    const tab: Tab = { id: newTabId(), title, layout: { type: 'pane', pane }, activePaneId: pane.id };
    set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }));
    return tab.id;
  };
  const findTab = (tabId: string | null) => get().tabs.find((t) => t.id === tabId);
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
  const mapLayout = (tabId: string, fn: (l: LayoutNode) => LayoutNode) =>
    mapTab(tabId, (t) => {
      const layout = fn(t.layout);
      return layout === t.layout ? t : { ...t, layout };
    });
  const step = (by: number) => {
    const { tabs, activeTabId } = get();
    if (tabs.length < 2) return;
    const i = tabs.findIndex((t) => t.id === activeTabId);
    set({ activeTabId: tabs[(i + by + tabs.length) % tabs.length].id });
  };

  return {
    ...initialTabs(),

    openSshTab(server, password) {
      const pane = newSshPane(server);
      if (!get().servers.some((s) => s.id === server.id)) pane.adhoc = server;
      if (password !== undefined) pane.password = password;
      const c = get().tabs.filter((t) => listPanes(t.layout).some((p) => p.serverId === server.id)).length;
      if (c > 0) pane.title = `${pane.title} \u00b7${c + 1}`;
      return appendTab(pane.title, pane);
    },
    openLocalTab(title, options) {
      const pane = newLocalPane(title ?? localShellTitle(get().settings?.defaultShell), options);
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
      if (await needsPasswordPrompt(entry)) get().openPasswordPrompt(entry);
      else get().openSshTab(entry);
    },
    setPane(tabId, paneId, patch) {
      mapLayout(tabId, (l) => updatePane(l, paneId, patch));
    },
    setActivePane(tabId, paneId) {
      const tab = findTab(tabId);
      if (!tab || !findPane(tab.layout, paneId)) return;
      set({ activeTabId: tabId });
      if (tab.activePaneId !== paneId) mapTab(tabId, (t) => ({ ...t, activePaneId: paneId }));
    },
    splitActive(dir) {
      const tab = findTab(get().activeTabId);
      const active = tab ? findPane(tab.layout, tab.activePaneId) : null;
      if (!tab || !active) return;
      const pane = splitFrom(active);
      mapTab(tab.id, (t) => ({ ...t, layout: splitPane(t.layout, active.id, pane, dir, newSplitId()), activePaneId: pane.id }));
    },
    closePane(tabId, paneId) {
      const tab = findTab(tabId);
      const pane = tab ? findPane(tab.layout, paneId) : null;
      if (!tab || !pane) return;
      disconnectPane(pane);
      const layout = removePane(tab.layout, paneId);
      if (!layout) {
        get().closeTab(tabId);
        return;
      }
      const activePaneId = tab.activePaneId === paneId ? firstPane(layout)!.id : tab.activePaneId;
      mapTab(tabId, (t) => ({ ...t, layout, activePaneId }));
    },
    closeActivePane() {
      const tab = findTab(get().activeTabId);
      if (tab) get().closePane(tab.id, tab.activePaneId);
    },
    setSplitRatio(tabId, splitId, ratio) {
      mapLayout(tabId, (l) => setSplitRatioIn(l, splitId, ratio));
    },
    moveTab(dragId, overId, after) {
      const tabs = reorder(get().tabs, (t) => t.id, dragId, overId, after);
      if (tabs !== get().tabs) set({ tabs: tabs as Tab[] });
    },
    renameTab(tabId, title) {
      mapTab(tabId, (t) => (t.title === title ? t : { ...t, title }));
    },
    duplicateTab(tabId) {
      const tab = findTab(tabId);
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
      const tab = findTab(tabId);
      if (!tab) return;
      disconnectLayout(tab.layout);
      set((s) => {
        const tabs = s.tabs.filter((t) => t.id !== tabId);
        const activeTabId = s.activeTabId === tabId ? (tabs[tabs.length - 1]?.id ?? null) : s.activeTabId;
        return { tabs, activeTabId };
      });
    },
    closeOthers(tabId) {
      const tab = findTab(tabId);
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
      if (findTab(tabId)) set({ activeTabId: tabId });
    },
    nextTab: () => step(1),
    prevTab: () => step(-1),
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
      const tab = findTab(get().activeTabId);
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
        await restore(mode);
      } finally {
        restoring = false;
        saveTabs(get().tabs);
      }
    },
  };
}
