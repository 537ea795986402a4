// New folders, renames, deletes and trash moves, reveal, copy path, and editing a remote file.
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import type { FileEntry } from '../bridge/records';
import { writeClipboardText } from '../terminal/clipboard';
import { confirmAction } from '../ui/confirmAction';
import { joinLocal, joinRemote, lastPathPart } from './paths';
import type { PaneId, SftpContext, SftpState } from './sftpState';

/** Payload of the edit notices; `id` is read when the back-end names the session. */
export interface SftpEditResult {
  name: string;
  error: string;
  id?: string;
}

export function fileActions(ctx: SftpContext) {
  const { get, set } = ctx;
  const patchPane = (p: PaneId, patch: Partial<SftpState['local']>) =>
    set((s) => ({ [p]: { ...s[p], ...patch } }) as Partial<SftpState>);
  const pick = (p: PaneId, paths: string[]) => {
    const byPath = new Map(get()[p].entries.map((e) => [e.path, e]));
    return paths.map((x) => byPath.get(x)).filter((e): e is FileEntry => !!e);
  };
  // An edit notice is ours when this window opened that path, and, once the back-end says which
  // session it comes from, when that session is ours.
  const ownsEdit = (r: SftpEditResult) =>
    !!r && get().editing.includes(r.name) && (typeof r.id !== 'string' || r.id === get().sessionId);

  return {
    openNewDir(p: PaneId) {
      patchPane(p, { newDir: '' });
    },
    setNewDir(p: PaneId, text: string) {
      patchPane(p, { newDir: text });
    },
    closeNewDir(p: PaneId) {
      if (get()[p].newDir !== null) patchPane(p, { newDir: null });
    },
    async commitNewDir(p: PaneId) {
      const name = (get()[p].newDir ?? '').trim();
      patchPane(p, { newDir: null });
      if (!name) return;
      const id = get().sessionId;
      const { folder } = get()[p];
      try {
        if (p === 'remote') {
          if (!id) return;
          await api.sftpMkdir(id, joinRemote(folder, name));
        } else {
          if (!folder) return;
          await api.localMkdir(joinLocal(folder, name));
        }
      } catch (e) {
        ctx.fail(e);
        return;
      }
      await (p === 'remote' ? ctx.listRemote(folder) : ctx.listLocal(folder));
    },

    startRename(p: PaneId, entry: FileEntry) {
      set({ rename: { pane: p, path: entry.path, draft: entry.name } });
    },
    setRenameDraft(draft: string) {
      const r = get().rename;
      if (r) set({ rename: { ...r, draft } });
    },
    cancelRename() {
      if (get().rename) set({ rename: null });
    },
    async commitRename() {
      const r = get().rename;
      set({ rename: null });
      if (!r) return;
      const name = r.draft.trim();
      const entry = get()[r.pane].entries.find((e) => e.path === r.path);
      if (!entry || !name || name === entry.name) return;
      const { folder } = get()[r.pane];
      try {
        if (r.pane === 'local') {
          await api.localRename(entry.path, joinLocal(folder, name));
        } else {
          const id = get().sessionId;
          if (!id) return;
          await api.sftpRename(id, entry.path, joinRemote(folder, name));
        }
      } catch (e) {
        ctx.fail(e);
        return;
      }
      await (r.pane === 'local' ? ctx.listLocal(folder) : ctx.listRemote(folder));
    },

    async deleteRemote(paths: string[]) {
      const id = get().sessionId;
      if (!id || paths.length === 0) return;
      const entries = pick('remote', paths);
      if (entries.length === 0) return;
      const q = entries.length === 1 ? ctx.tr('sftp.confirmDelete', { name: entries[0].name }) : ctx.tr('sftp.deleteMany', { n: entries.length });
      if (!(await confirmAction(q))) return;
      let lastError: string | null = null;
      for (const e of entries) {
        try {
          await api.sftpRemove(id, e.path, e.isDir);
        } catch (err) {
          lastError = errorText(err);
        }
      }
      await ctx.listRemote(get().remote.folder);
      if (lastError !== null) ctx.setStatus('sftp.error', { err: lastError });
    },

    async trashLocal(paths: string[]) {
      const entries = pick('local', paths);
      if (entries.length === 0) return;
      const q = entries.length === 1 ? ctx.tr('sftp.trashOne', { name: entries[0].name }) : ctx.tr('sftp.trashMany', { n: entries.length });
      if (!(await confirmAction(q))) return;
      let moved = 0;
      let lastError: string | null = null;
      for (const e of entries) {
        try {
          await api.localTrash(e.path);
          moved++;
        } catch (err) {
          lastError = errorText(err);
        }
      }
      await ctx.listLocal(get().local.folder);
      if (lastError !== null) ctx.setStatus('sftp.error', { err: lastError });
      else ctx.setStatus('sftp.trashed', { n: moved });
    },

    reveal(path: string) {
      api.localReveal(path).catch((e) => ctx.fail(e));
    },

    copyPaths(paths: string[]) {
      void writeClipboardText(paths.join('\n'));
      ctx.setStatus('sftp.copied');
    },

    async editRemote(entry: FileEntry) {
      const id = get().sessionId;
      if (!id || entry.isDir) return;
      try {
        await api.sftpEditOpen(id, entry.path);
      } catch (e) {
        ctx.fail(e);
        return;
      }
      set((s) => ({ editing: s.editing.includes(entry.path) ? s.editing : [...s.editing, entry.path] }));
      ctx.setStatus('sftp.editOpened', { name: entry.name });
    },

    async onEditUploaded(r: SftpEditResult) {
      if (!ownsEdit(r)) return;
      if (get().sessionId) await ctx.listRemote(get().remote.folder);
      ctx.setStatus('sftp.editUploaded', { name: lastPathPart(r.name) });
    },

    onEditError(r: SftpEditResult) {
      if (!ownsEdit(r)) return;
      ctx.setStatus('sftp.error', { err: r.error });
    },
  };
}
