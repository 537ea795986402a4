// Transfer batches between the panes, files dropped from outside, and the two transfer events.
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import type { FileEntry } from '../bridge/records';
import { confirmAction } from '../ui/confirmAction';
import { isSafeLocalName, joinLocal, joinRemote, lastPathPart } from './paths';
import type { SftpContext } from './sftpState';
import { IDLE_METER, logFileDone, logProgress, meterStep, type Direction, type SftpFileDone, type SftpProgress } from './transferLog';

const now = () => performance.now();

export function transferActions(ctx: SftpContext) {
  const { get, set } = ctx;

  const destFolder = (dir: Direction) => (dir === 'up' ? get().remote.folder : get().local.folder);

  /** The names in a destination folder right now, read from the back-end, not from the pane. */
  async function namesIn(id: string, dir: Direction, folder: string): Promise<Set<string>> {
    const entries = dir === 'up' ? await api.sftpList(id, folder) : await api.localList(folder);
    return new Set(entries.map((e) => e.name));
  }

  /**
   * The files of the call under way as its events tell them: a folder's call answers null, and
   * its progress events carry the batch's size (`count`), its done events each file that went.
   */
  let tally: { id: string; dir: Direction; count: number; ok: number } | null = null;

  /** One call; resolves with the number of files it sent (at least `least` when its events lag). */
  async function counted(id: string, dir: Direction, least: number, call: () => Promise<unknown>): Promise<number> {
    const mine = { id, dir, count: 0, ok: 0 };
    tally = mine;
    try {
      await call();
    } finally {
      if (tally === mine) tally = null;
    }
    return Math.max(least, mine.count, mine.ok);
  }

  function sendOne(id: string, dir: Direction, source: string, folder: string, name: string) {
    return dir === 'up' ? api.sftpUpload(id, source, joinRemote(folder, name)) : api.sftpDownload(id, source, joinLocal(folder, name));
  }

  /** Steps 5 and 6 of every batch: progress gone, destination listed again, the outcome shown. */
  async function finish(dir: Direction, succeeded: number, lastError: string | null) {
    set({ batch: null, progress: null, meter: IDLE_METER, speed: 0 });
    if (dir === 'up') await ctx.listRemote(get().remote.folder);
    else await ctx.listLocal(get().local.folder);
    if (lastError !== null) ctx.setStatus('sftp.error', { err: lastError });
    else ctx.setStatus(dir === 'up' ? 'sftp.uploadedMany' : 'sftp.downloadedMany', { n: succeeded });
    set({ busy: false });
  }

  return {
    async transferEntries(dir: Direction, paths: string[]) {
      const id = get().sessionId;
      if (!id || get().busy || paths.length === 0) return;
      // A drag or double-click could reach here without a local folder: never land anywhere else.
      if (dir === 'down' && get().local.folder === '') return;
      const src = dir === 'up' ? get().local : get().remote;
      const dst = dir === 'up' ? get().remote : get().local;
      const byPath = new Map(src.entries.map((e) => [e.path, e]));
      const entries = paths.map((p) => byPath.get(p)).filter((e): e is FileEntry => !!e);
      if (entries.length === 0) return;

      const existing = new Set(dst.entries.map((e) => e.name));
      const conflicts = entries.filter((e) => existing.has(e.name));
      if (conflicts.length === 1 && !(await confirmAction(ctx.tr('sftp.overwrite', { name: conflicts[0].name })))) return;
      if (conflicts.length > 1 && !(await confirmAction(ctx.tr('sftp.overwriteMany', { n: conflicts.length })))) return;
      // What the answer covered: these names in the folder shown when it was given.
      const approvedFolder = dst.folder;
      const approved = new Set(conflicts.map((e) => e.name));

      set({ busy: true });
      let succeeded = 0;
      let lastError: string | null = null;
      for (let i = 0; i < entries.length; i++) {
        const entry = entries[i];
        set({ batch: { i: i + 1, n: entries.length } });
        ctx.setStatus(dir === 'up' ? 'sftp.uploading' : 'sftp.downloading', { name: entry.name });
        // A listed name is the server's text: it must stay one component inside the chosen folder.
        if (dir === 'down' && !isSafeLocalName(entry.name)) {
          lastError = `unsafe file name: ${JSON.stringify(entry.name)}`;
          continue;
        }
        const folder = destFolder(dir);
        // The pane may show another folder by now, or the folder may have changed: check again.
        try {
          const names = await namesIn(id, dir, folder);
          const covered = folder === approvedFolder && approved.has(entry.name);
          if (names.has(entry.name) && !covered && !(await confirmAction(ctx.tr('sftp.overwrite', { name: entry.name })))) continue;
        } catch (e) {
          lastError = errorText(e);
          continue;
        }
        try {
          succeeded += await counted(id, dir, entry.isDir ? 0 : 1, () => sendOne(id, dir, entry.path, folder, entry.name));
        } catch (e) {
          lastError = errorText(e);
        }
      }
      await finish(dir, succeeded, lastError);
    },

    /** Files dropped from outside go to the remote folder as they are, without questions. */
    async uploadDropped(paths: string[]) {
      const id = get().sessionId;
      if (!id || paths.length === 0) return;
      set({ busy: true });
      let succeeded = 0;
      let lastError: string | null = null;
      for (let i = 0; i < paths.length; i++) {
        const name = lastPathPart(paths[i]);
        set({ batch: { i: i + 1, n: paths.length } });
        ctx.setStatus('sftp.uploading', { name });
        try {
          succeeded += await counted(id, 'up', 1, () => api.sftpUpload(id, paths[i], joinRemote(get().remote.folder, name)));
        } catch (e) {
          lastError = errorText(e);
        }
      }
      await finish('up', succeeded, lastError);
    },

    onProgress(p: SftpProgress) {
      if (!p || p.id !== get().sessionId) return;
      if (tally && tally.id === p.id && tally.dir === p.dir) tally.count = Math.max(tally.count, p.count);
      const step = meterStep(get().meter, p, now());
      set((s) => ({
        progress: p,
        meter: step.meter,
        ...(step.speed !== undefined ? { speed: step.speed } : {}),
        log: logProgress(s.log, p),
      }));
    },

    onFileDone(d: SftpFileDone) {
      if (!d || d.id !== get().sessionId) return;
      if (tally && tally.id === d.id && tally.dir === d.dir && d.ok) tally.ok++;
      set((s) => ({ log: logFileDone(s.log, d) }));
    },

    toggleTransfers() {
      set((s) => ({ xfersOpen: !s.xfersOpen }));
    },

    clearLog() {
      set((s) => ({ log: { entries: [], nextSeq: s.log.nextSeq } }));
    },
  };
}
