// The configuration mirrored from servers.toml (settings, servers, folders, snippets) and its saves.
import { api } from '../bridge/api';
import type { Server } from '../bridge/records';
import { storageGet, storageSet } from '../ui/storage';
import { reorder } from '../tabs/reorder';
import { defaultSettings } from './defaults';
import { PendingRun } from '../ui/pendingRun';
import type { ConfigSlice, SliceContext } from './slice';

export const SETTINGS_SAVE_DELAY_MS = 400;
const COLLAPSED_KEY = 'quorlane.collapsedFolders';

export function initialConfig() {
  return { settings: null, servers: [], folders: [], snippets: [] } satisfies Partial<ConfigSlice>;
}

/** The sidebar's collapsed-folder list follows a renamed folder; storage errors are ignored. */
function renameCollapsed(oldName: string, newName: string): void {
  try {
    const raw = storageGet(COLLAPSED_KEY);
    const list = raw ? JSON.parse(raw) : null;
    if (Array.isArray(list) && list.includes(oldName)) {
      storageSet(COLLAPSED_KEY, JSON.stringify(list.map((x: unknown) => (x === oldName ? newName : x))));
    }
  } catch {
    /* ignored */
  }
}

export function createConfigSlice({ set, get, hold }: SliceContext): ConfigSlice {
  let saveInFlight: Promise<void> | null = null;
  const saveSettings = new PendingRun(() => {
    const record = get().settings;
    if (!record) return;
    const p = api.saveSettings(record).then(
      () => undefined,
      (e) => console.error('saveSettings', e),
    );
    saveInFlight = p.finally(() => {
      if (saveInFlight === p) saveInFlight = null;
    });
  });
  hold({
    async flush() {
      saveSettings.flush();
      if (saveInFlight) await saveInFlight;
    },
    drop() {
      saveSettings.cancel();
      saveInFlight = null;
    },
  });
  const currentSettings = () => get().settings ?? defaultSettings(get().themeId);

  return {
    ...initialConfig(),

    updateSettings(patch) {
      set({ settings: { ...currentSettings(), ...patch } });
      if (typeof patch.theme === 'string' && patch.theme) get().setTheme(patch.theme);
      saveSettings.start(SETTINGS_SAVE_DELAY_MS);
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
      let failure: { error: unknown } | null = null;
      try {
        await api.saveSnippets(list);
      } catch (e) {
        failure = { error: e };
      }
      await get().loadConfig();
      // Reloaded either way, so the list shows what is stored; the caller reports the failure.
      if (failure) throw failure.error;
    },
    async upsertServer(server, secret, onSaved) {
      const isNew = server.id === '';
      const copyFrom = get().secretCopySrc;
      const stored = await api.saveServer(server);
      onSaved?.(stored);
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
      renameCollapsed(oldName, n);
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
      const pinned = currentSettings().pinnedServers ?? [];
      get().updateSettings({ pinnedServers: pinned.includes(id) ? pinned.filter((x) => x !== id) : [...pinned, id] });
    },
  };
}
