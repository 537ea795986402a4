// The SFTP window: this computer beside one server. It owns its SFTP session from start to close,
// listens to the transfer and edit events, and carries the window-wide keys and drags.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from 'react';
import './sftp.css';
import { platform, type DragDropEvent } from '../bridge/platform';
import { useHostEvent } from '../bridge/useHostEvent';
import { useTranslate } from '../store/useTranslate';
import { isTextField } from '../keys/windowKeys';
import { dragSplit, followPointer } from './layoutPrefs';
import { SftpModelContext, useSftp } from './modelContext';
import { SftpMenu } from './SftpMenu';
import { createSftpModel, type SftpModel } from './sftpModel';
import { SftpPane } from './SftpPane';
import type { PaneId } from './sftpState';
import { SftpStatusBar, SftpTransfers } from './SftpStatusBar';
import type { SftpEditResult } from './fileOps';
import type { SftpFileDone, SftpProgress } from './transferLog';
import { combine, listen } from '../ui/listen';

/** Squared distance a pressed row must travel before it becomes a drag (6 pixels). */
const DRAG_START_SQ = 36;

function paneAt(x: number, y: number): PaneId | null {
  const el = document.elementFromPoint?.(x, y)?.closest('[data-pane]');
  const p = el?.getAttribute('data-pane');
  return p === 'local' || p === 'remote' ? p : null;
}

export function SftpWindow({ serverId }: { serverId: string }) {
  const [model] = useState(() => createSftpModel(serverId));
  return (
    <SftpModelContext.Provider value={model}>
      <SftpView model={model} />
    </SftpModelContext.Provider>
  );
}

function SftpView({ model }: { model: SftpModel }) {
  const t = useTranslate();
  const { store } = model;
  const cols = useSftp((s) => s.cols);
  const dropHover = useSftp((s) => s.dropHover);
  const xfersOpen = useSftp((s) => s.xfersOpen);
  const menu = useSftp((s) => s.menu);
  const drag = useSftp((s) => s.drag);
  const dual = useRef<HTMLDivElement>(null);

  useEffect(() => model.start(), [model]);

  useHostEvent<SftpProgress>('sftp-progress', (p) => model.onProgress(p));
  useHostEvent<SftpFileDone>('sftp-file-done', (d) => model.onFileDone(d));
  useHostEvent<SftpEditResult>('sftp-edit-uploaded', (r) => void model.onEditUploaded(r));
  useHostEvent<SftpEditResult>('sftp-edit-error', (r) => model.onEditError(r));
  useHostEvent<DragDropEvent>(platform.onDragDrop, (e) => {
    if (!store.getState().sessionId) return;
    if (e.type === 'enter' || e.type === 'over') {
      if (!store.getState().dropHover) store.setState({ dropHover: true });
    } else if (e.type === 'leave') {
      store.setState({ dropHover: false });
    } else if (e.type === 'drop') {
      store.setState({ dropHover: false });
      void model.uploadDropped(Array.isArray(e.paths) ? e.paths : []);
    }
  });

  // The first close request waits for the session to go; a second one while that runs closes at once.
  const closing = useRef(false);
  useHostEvent(platform.onCloseRequested, () => {
    if (closing.current) {
      void platform.destroyWindow().catch(() => {});
      return;
    }
    closing.current = true;
    void model.disconnect().then(() => platform.destroyWindow().catch(() => {}));
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTextField(e.target)) return;
      const s = store.getState();
      if (e.key === 'F5') {
        e.preventDefault();
        if (s.sessionId) void model.listRemote(s.remote.folder);
        if (s.local.folder) void model.listLocal(s.local.folder);
      } else if (e.key === 'Backspace') {
        model.goUp(s.active);
      } else if (e.key === 'Delete') {
        const paths = s[s.active].sel.paths;
        if (paths.length > 0) void (s.active === 'local' ? model.trashLocal(paths) : model.deleteRemote(paths));
      } else if ((e.ctrlKey || e.metaKey) && (e.key === 'a' || e.key === 'A')) {
        e.preventDefault();
        model.selectAll(s.active);
      }
    };
    // The web view's own menu stays away, except in text fields.
    const onMenu = (e: MouseEvent) => {
      const el = e.target;
      if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return;
      e.preventDefault();
    };
    return combine(listen(window, 'keydown', onKey), listen(document, 'contextmenu', onMenu)).dispose;
  }, [model, store]);

  // Rows dragged across: a press becomes a drag after 6 pixels; the release over the other pane sends.
  const candidate = useRef<{ pane: PaneId; path: string; x: number; y: number } | null>(null);
  const suppress = useRef(false);
  const onRowPress = useCallback((pane: PaneId, path: string, e: ReactMouseEvent) => {
    candidate.current = { pane, path, x: e.clientX, y: e.clientY };
  }, []);
  const suppressClick = useCallback(() => suppress.current, []);
  useEffect(() => {
    const move = (e: MouseEvent) => {
      const s = store.getState();
      if (!s.drag) {
        const c = candidate.current;
        if (!c) return;
        const dx = e.clientX - c.x;
        const dy = e.clientY - c.y;
        if (dx * dx + dy * dy < DRAG_START_SQ) return;
        const sel = s[c.pane].sel.paths;
        const paths = sel.includes(c.path) ? [...sel] : [c.path];
        document.body.classList.add('sftp-dragging');
        store.setState({ drag: { src: c.pane, paths, x: e.clientX, y: e.clientY, over: paneAt(e.clientX, e.clientY) } });
      } else {
        store.setState({ drag: { ...s.drag, x: e.clientX, y: e.clientY, over: paneAt(e.clientX, e.clientY) } });
      }
      e.preventDefault();
    };
    const up = () => {
      candidate.current = null;
      const d = store.getState().drag;
      if (!d) return;
      document.body.classList.remove('sftp-dragging');
      store.setState({ drag: null });
      suppress.current = true;
      setTimeout(() => (suppress.current = false), 0);
      if (d.over && d.over !== d.src) void model.transferEntries(d.src === 'local' ? 'up' : 'down', d.paths);
    };
    const listeners = combine(listen(window, 'mousemove', move), listen(window, 'mouseup', up));
    return () => {
      listeners.dispose();
      document.body.classList.remove('sftp-dragging');
    };
  }, [model, store]);

  const onDividerDown = (e: ReactMouseEvent) => {
    if (e.button !== 0 || !dual.current) return;
    e.preventDefault();
    const r = dual.current.getBoundingClientRect();
    followPointer(
      (ev) => model.setSplit(dragSplit(ev.clientX, r.left, r.width)),
      () => model.storeSplit(),
    );
  };

  const rootStyle = { '--w-size': `${cols.size}px`, '--w-mtime': `${cols.mtime}px` } as CSSProperties;
  return (
    <div className={`sftp-window${dropHover ? ' drop' : ''}`} style={rootStyle}>
      <div className="sftp-dual" ref={dual}>
        <SftpPane pane="local" onRowPress={onRowPress} suppressClick={suppressClick} />
        <div className="sftp-divider" onMouseDown={onDividerDown} />
        <SftpPane pane="remote" onRowPress={onRowPress} suppressClick={suppressClick} />
      </div>
      {xfersOpen && <SftpTransfers />}
      <SftpStatusBar />
      {drag && (
        <div className="sftp-ghost" style={{ left: drag.x + 14, top: drag.y + 10 }}>
          {drag.src === 'local' ? '→ ' : '← '}
          {t('sftp.dragCount', { n: drag.paths.length })}
        </div>
      )}
      {menu && <SftpMenu menu={menu} />}
    </div>
  );
}
