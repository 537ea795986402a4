// The SFTP window's operations over its store: start and end, listings, navigation, selection and
// the context menu; transfers and file operations join them from their own modules.
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import type { Config, FileEntry } from '../bridge/records';
import { translate, type TranslateValues } from '../i18n/translate';
import { useAppStore } from '../store/appStore';
import { nextSort, type SortKey } from './format';
import { saveCols, saveSplit, type ColWidths } from './layoutPrefs';
import { isLocalRoot, localParent, remoteParent } from './paths';
import { clickSelect, type ClickMods } from './selection';
import {
  createSftpStore, listedPane, sortedPane, type MenuState, type PaneId, type SftpState,
  type SftpContext, type SpecialFolders, type Status,
} from './sftpState';
import { fileActions } from './fileOps';
import { transferActions } from './transfers';

function navigation(ctx: SftpContext) {
  const { get, set } = ctx;

  const pane = (p: PaneId) => get()[p];
  const list = (p: PaneId, folder: string) => (p === 'local' ? ctx.listLocal(folder) : ctx.listRemote(folder));
  const canGoUp = (p: PaneId): boolean => {
    const { folder } = pane(p);
    if (p === 'local') return folder !== '' && !isLocalRoot(folder);
    return get().sessionId !== null && folder !== '/';
  };

  return {
    /** Opens the session and the local side; the returned function undoes a start whose view went away. */
    start(): () => void {
      let live = true;
      const serverId = get().serverId;
      api.sftpConnect(serverId).then(
        (reply) => {
          const id = String(reply.id);
          if (!live) {
            api.sftpDisconnect(id).catch(() => {});
            return;
          }
          set({ sessionId: id });
          void ctx.listRemote(typeof reply.home === 'string' ? reply.home : '/');
        },
        (e) => live && ctx.fail(e),
      );
      api.loadConfig().then(
        (cfg: Config) => {
          const s = (cfg.servers ?? []).find((x) => x.id === serverId);
          if (live && s) set({ title: s.name || s.host || '' });
        },
        () => {},
      );
      void (async () => {
        try {
          const drives = await api.localDrives();
          if (!live) return;
          set({ drives: Array.isArray(drives) ? drives : [] });
          const special = (await api.localSpecialDirs()) as unknown as SpecialFolders;
          if (!live) return;
          set({ special });
          await ctx.listLocal(special.home);
        } catch (e) {
          if (live) ctx.fail(e);
        }
      })();
      return () => {
        live = false;
        const id = get().sessionId;
        if (id) api.sftpDisconnect(id).catch(() => {});
      };
    },

    /** The close request: the session goes first, errors or not. */
    async disconnect(): Promise<void> {
      const id = get().sessionId;
      if (id) await api.sftpDisconnect(id).catch(() => {});
    },

    listRemote: ctx.listRemote,
    listLocal: ctx.listLocal,

    refresh(p: PaneId) {
      const { folder } = pane(p);
      if (p === 'local' ? folder !== '' : get().sessionId !== null) void list(p, folder);
    },

    canGoUp,

    goUp(p: PaneId) {
      if (!canGoUp(p)) return;
      const { folder } = pane(p);
      void list(p, p === 'local' ? localParent(folder) : remoteParent(folder));
    },

    /** Double-click: a folder opens in its pane, a file goes to the other pane. */
    openEntry(p: PaneId, entry: FileEntry, transfer: (dir: 'up' | 'down', paths: string[]) => unknown) {
      if (entry.isDir) {
        if (p === 'remote' && !get().sessionId) return;
        void list(p, entry.path);
      } else {
        void transfer(p === 'local' ? 'up' : 'down', [entry.path]);
      }
    },

    sortBy(p: PaneId, key: SortKey) {
      set((s) => ({ [p]: sortedPane(s[p], nextSort(s[p].sort, key)) }) as Partial<SftpState>);
    },

    clickRow(p: PaneId, i: number, mods: ClickMods) {
      set((s) => ({ [p]: { ...s[p], sel: clickSelect(s[p].sel, s[p].shown, i, mods) } }) as Partial<SftpState>);
    },

    clearSelection(p: PaneId) {
      set((s) => ({ [p]: { ...s[p], sel: { paths: [], anchor: null } } }) as Partial<SftpState>);
    },

    selectAll(p: PaneId) {
      set((s) => ({ [p]: { ...s[p], sel: { ...s[p].sel, paths: s[p].shown.map((e) => e.path) } } }) as Partial<SftpState>);
    },

    setActive(p: PaneId) {
      if (get().active !== p) set({ active: p });
    },

    // Path field
    editPath(p: PaneId) {
      set({ pathEdit: { pane: p, text: pane(p).folder } });
    },
    setPathText(text: string) {
      const pe = get().pathEdit;
      if (pe) set({ pathEdit: { ...pe, text } });
    },
    commitPath() {
      const pe = get().pathEdit;
      set({ pathEdit: null });
      if (!pe) return;
      const folder = pe.text.trim();
      if (!folder) return;
      if (pe.pane === 'remote' && !get().sessionId) return;
      void list(pe.pane, folder);
    },
    closePath() {
      if (get().pathEdit) set({ pathEdit: null });
    },

    // Context menu
    openMenu(p: PaneId, x: number, y: number, entry: FileEntry | null) {
      set((s) => {
        const patch: Partial<SftpState> = { active: p, menu: { pane: p, x, y, entry } };
        if (entry && !s[p].sel.paths.includes(entry.path)) {
          const i = s[p].shown.findIndex((e) => e.path === entry.path);
          (patch as Record<string, unknown>)[p] = { ...s[p], sel: { paths: [entry.path], anchor: i < 0 ? null : i } };
        }
        return patch;
      });
    },
    closeMenu() {
      if (get().menu) set({ menu: null });
    },
    /** The pane's whole selection when the entry is part of it, else the entry alone. */
    menuTargets(menu: MenuState): FileEntry[] {
      if (!menu.entry) return [];
      const p = pane(menu.pane);
      if (!p.sel.paths.includes(menu.entry.path)) return [menu.entry];
      const byPath = new Map(p.entries.map((e) => [e.path, e]));
      return p.sel.paths.map((path) => byPath.get(path)).filter((e): e is FileEntry => !!e);
    },

    // Columns and divider
    setCols(cols: ColWidths) {
      set({ cols });
    },
    storeCols() {
      saveCols(get().cols);
    },
    setSplit(split: number) {
      set({ split });
    },
    storeSplit() {
      saveSplit(get().split);
    },

    /** The drive choice: a drive's root as the drive list gave it. */
    chooseDrive(root: string) {
      void ctx.listLocal(root);
    },
  };
}

export function createSftpModel(serverId: string) {
  const store = createSftpStore(serverId);
  const get = store.getState;
  const set: SftpContext['set'] = (patch) => store.setState(patch as Partial<SftpState>);
  const setStatus = (key: string, values?: TranslateValues) => set({ status: { key, values } satisfies Status });
  const fail = (e: unknown) => setStatus('sftp.error', { err: errorText(e) });

  const ctx: SftpContext = {
    store,
    get,
    set,
    setStatus,
    fail,
    tr: (key, values) => translate(useAppStore.getState().locale, key, values),
    async listRemote(folder) {
      const id = get().sessionId;
      if (!id) return;
      set({ busy: true });
      setStatus('sftp.loading');
      try {
        const entries = await api.sftpList(id, folder);
        set((s) => ({ remote: listedPane(s.remote, folder, entries) }));
        setStatus('sftp.items', { n: entries.length });
      } catch (e) {
        fail(e);
      } finally {
        set({ busy: false });
      }
    },
    async listLocal(folder) {
      try {
        const entries = await api.localList(folder);
        set((s) => ({ local: listedPane(s.local, folder, entries) }));
      } catch (e) {
        fail(e);
      }
    },
  };

  const nav = navigation(ctx);
  const transfers = transferActions(ctx);
  const files = fileActions(ctx);
  return {
    store,
    ...nav,
    ...transfers,
    ...files,
    openEntry: (p: PaneId, entry: FileEntry) => nav.openEntry(p, entry, transfers.transferEntries),
  };
}

export type SftpModel = ReturnType<typeof createSftpModel>;
