// One side of the SFTP window: head, toolbar, selection bar, column header and the rows.
import { memo, useMemo, useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import type { FileEntry } from '../bridge/records';
import { useTranslate } from '../store/useTranslate';
import { isTextField } from '../keys/windowKeys';
import { formatSize, formatTime, type SortKey } from './format';
import { dragColWidth, followPointer } from './layoutPrefs';
import { useSftp, useSftpModel } from './modelContext';
import { driveOf, renameSelectionEnd } from './paths';
import type { PaneId } from './sftpState';
import {
  BinIcon, DesktopIcon, DownloadsIcon, FileGlyph, FolderGlyph, HomeIcon, NewFolderIcon, PencilIcon, RefreshIcon, UpIcon,
} from './sftpIcons';

export const composing = (e: KeyboardEvent) => e.nativeEvent.isComposing || e.keyCode === 229;

export interface RowPress {
  (pane: PaneId, path: string, e: MouseEvent): void;
}

export function SftpPane({ pane, onRowPress, suppressClick }: { pane: PaneId; onRowPress: RowPress; suppressClick(): boolean }) {
  const t = useTranslate();
  const m = useSftpModel();
  const state = useSftp((s) => s[pane]);
  const split = useSftp((s) => s.split);
  const connected = useSftp((s) => s.sessionId !== null);
  const busy = useSftp((s) => s.busy);
  const title = useSftp((s) => s.title);
  const status = useSftp((s) => s.status);
  const drives = useSftp((s) => s.drives);
  const special = useSftp((s) => s.special);
  const pathEdit = useSftp((s) => (s.pathEdit?.pane === pane ? s.pathEdit : null));
  const dragTarget = useSftp((s) => !!s.drag && s.drag.src !== pane && s.drag.over === pane);
  const rename = useSftp((s) => (s.rename?.pane === pane ? s.rename : null));
  const selected = useMemo(() => new Set(state.sel.paths), [state.sel.paths]);
  const isLocal = pane === 'local';
  const hasFolder = state.folder !== '';
  const selCount = state.sel.paths.length;
  const localSet = useSftp((s) => s.local.folder !== '');
  // Upload needs the session; download needs a local folder to land in.
  const canSend = isLocal ? connected && !busy : !busy && localSet;

  const onListClick = (e: MouseEvent) => {
    if (!(e.target as HTMLElement).closest('.sftp-row')) m.clearSelection(pane);
  };
  const onListMenu = (e: MouseEvent) => {
    if (isTextField(e.target) || (e.target as HTMLElement).closest('.sftp-row')) return;
    e.preventDefault();
    m.openMenu(pane, e.clientX, e.clientY, null);
  };

  const sortButton = (key: SortKey, cls: string, label: string) => {
    const on = state.sort.key === key;
    return (
      <button type="button" className={`sftp-col ${cls}${on ? ' on' : ''}`} onClick={() => m.sortBy(pane, key)}>
        {label}
        {on ? (state.sort.asc ? ' ↑' : ' ↓') : ''}
      </button>
    );
  };

  return (
    <section
      className={`sftp-pane ${pane}${dragTarget ? ' drag-target' : ''}`}
      data-pane={pane}
      style={isLocal ? { flex: `0 0 calc(${split}% - 3px)` } : undefined}
      onMouseDown={() => m.setActive(pane)}
    >
      <div className="sftp-pane-head">
        <span className="sftp-pane-title">{isLocal ? `💻 ${t('sftp.localPane')}` : `🌐 ${title || t('sftp.remotePane')}`}</span>
        {isLocal && drives.length > 1 && (
          <select className="sftp-drive" value={driveOf(state.folder)} onChange={(e) => m.chooseDrive(e.target.value)}>
            {!drives.includes(driveOf(state.folder)) && <option value={driveOf(state.folder)}>{driveOf(state.folder)}</option>}
            {drives.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        )}
      </div>

      <div className="sftp-toolbar">
        <button type="button" className="icon-btn" title={`${t('sftp.up')} (Backspace)`} disabled={!m.canGoUp(pane)} onClick={() => m.goUp(pane)}>
          <UpIcon />
        </button>
        {isLocal && (
          <button type="button" className="icon-btn" title={t('sftp.homeBtn')} disabled={!special} onClick={() => special && void m.listLocal(special.home)}>
            <HomeIcon />
          </button>
        )}
        {isLocal && special?.desktop && (
          <button type="button" className="icon-btn" title={t('sftp.desktopBtn')} onClick={() => void m.listLocal(special.desktop!)}>
            <DesktopIcon />
          </button>
        )}
        {isLocal && special?.downloads && (
          <button type="button" className="icon-btn" title={t('sftp.downloadsBtn')} onClick={() => void m.listLocal(special.downloads!)}>
            <DownloadsIcon />
          </button>
        )}
        <button
          type="button"
          className="icon-btn"
          title={`${t('sftp.refresh')} (F5)`}
          disabled={isLocal ? !hasFolder : !connected || busy}
          onClick={() => m.refresh(pane)}
        >
          <RefreshIcon />
        </button>
        {state.newDir === null ? (
          <button
            type="button"
            className="icon-btn"
            title={t('sftp.newFolder')}
            disabled={isLocal ? !hasFolder : !connected || busy}
            onClick={() => m.openNewDir(pane)}
          >
            <NewFolderIcon />
          </button>
        ) : (
          <input
            className="sftp-newdir"
            autoFocus
            placeholder={t('sftp.newFolderPrompt')}
            value={state.newDir}
            onChange={(e) => m.setNewDir(pane, e.target.value)}
            onBlur={() => m.closeNewDir(pane)}
            onKeyDown={(e) => {
              if (composing(e)) return;
              if (e.key === 'Enter') void m.commitNewDir(pane);
              else if (e.key === 'Escape') m.closeNewDir(pane);
            }}
          />
        )}
        {pathEdit ? (
          <input
            className="sftp-path-edit"
            autoFocus
            value={pathEdit.text}
            onChange={(e) => m.setPathText(e.target.value)}
            onBlur={() => m.closePath()}
            onKeyDown={(e) => {
              if (composing(e)) return;
              if (e.key === 'Enter') m.commitPath();
              else if (e.key === 'Escape') m.closePath();
            }}
          />
        ) : (
          <div className="sftp-path clickable" title={state.folder} onClick={() => m.editPath(pane)}>
            <bdi>{state.folder}</bdi>
          </div>
        )}
      </div>

      {selCount > 0 && (
        <div className="sftp-selbar">
          <span className="selbar-count">{t('sftp.selCount', { n: selCount })}</span>
          <button
            type="button"
            className="primary"
            disabled={!canSend}
            onClick={() => void m.transferEntries(isLocal ? 'up' : 'down', state.sel.paths)}
          >
            {isLocal ? `→ ${t('sftp.toRemote')}` : `← ${t('sftp.downloadHere')}`}
          </button>
          <button
            type="button"
            className="danger"
            title={isLocal ? t('sftp.trash') : t('sftp.delete')}
            onClick={() => void (isLocal ? m.trashLocal(state.sel.paths) : m.deleteRemote(state.sel.paths))}
          >
            <BinIcon />
          </button>
          <button type="button" onClick={() => m.clearSelection(pane)}>
            {t('sftp.clearSel')}
          </button>
        </div>
      )}

      <div className="sftp-cols">
        {sortButton('name', 'c-name', t('sftp.colName'))}
        <ColGrip col="size" />
        {sortButton('size', 'c-size', t('sftp.colSize'))}
        <ColGrip col="mtime" />
        {sortButton('mtime', 'c-date', t('sftp.colMtime'))}
        <span className="c-actions" />
      </div>

      <div className="sftp-list" onClick={onListClick} onContextMenu={onListMenu}>
        {state.shown.length === 0 ? (
          <div className="sftp-empty">{isLocal ? state.folder : t(status.key, status.values)}</div>
        ) : (
          state.shown.map((entry, i) => (
            <SftpRow
              key={entry.path}
              pane={pane}
              entry={entry}
              index={i}
              selected={selected.has(entry.path)}
              renaming={rename?.path === entry.path ? rename.draft : null}
              canSend={canSend}
              onRowPress={onRowPress}
              suppressClick={suppressClick}
            />
          ))
        )}
      </div>
    </section>
  );
}

function ColGrip({ col }: { col: 'size' | 'mtime' }) {
  const m = useSftpModel();
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX;
    const startWidth = m.store.getState().cols[col];
    followPointer(
      (ev) => m.setCols({ ...m.store.getState().cols, [col]: dragColWidth(startWidth, startX, ev.clientX) }),
      () => m.storeCols(),
    );
  };
  return <span className="col-rz" onMouseDown={onMouseDown} />;
}

/** A button of a row, acting on that row alone; pressing it also selects the row as a plain click would. */
function RowButton({ title, danger = false, disabled = false, run, onPress, children }: {
  title: string;
  danger?: boolean;
  disabled?: boolean;
  run(): void;
  onPress(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={`icon-btn${danger ? ' danger' : ''}`}
      title={title}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        onPress();
        run();
      }}
    >
      {children}
    </button>
  );
}

interface RowProps {
  pane: PaneId;
  entry: FileEntry;
  index: number;
  selected: boolean;
  renaming: string | null;
  canSend: boolean;
  onRowPress: RowPress;
  suppressClick(): boolean;
}

const SftpRow = memo(function SftpRow({ pane, entry, index, selected, renaming, canSend, onRowPress, suppressClick }: RowProps) {
  const t = useTranslate();
  const m = useSftpModel();
  const cancel = useRef(false);
  const isLocal = pane === 'local';
  const plainClick = () => m.clickRow(pane, index, { shift: false, ctrl: false });

  return (
    <div
      className={`sftp-row${selected ? ' selected' : ''}`}
      onMouseDown={(e) => {
        if (e.button !== 0 || isTextField(e.target) || (e.target as HTMLElement).closest('.sftp-actions')) return;
        onRowPress(pane, entry.path, e);
      }}
      onClick={(e) => {
        if (suppressClick()) return;
        m.clickRow(pane, index, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
      }}
      onDoubleClick={(e) => {
        if (isTextField(e.target) || (e.target as HTMLElement).closest('.sftp-actions')) return;
        m.openEntry(pane, entry);
      }}
      onContextMenu={(e) => {
        if (isTextField(e.target)) return;
        e.preventDefault();
        e.stopPropagation();
        m.openMenu(pane, e.clientX, e.clientY, entry);
      }}
    >
      <span className={`sftp-icon ${entry.isDir ? 'dir' : 'file'}`}>{entry.isDir ? <FolderGlyph /> : <FileGlyph />}</span>
      {renaming !== null ? (
        <input
          className="sftp-rename"
          autoFocus
          value={renaming}
          onChange={(e) => m.setRenameDraft(e.target.value)}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onMouseDown={(e) => e.stopPropagation()}
          onFocus={(e) => e.currentTarget.setSelectionRange(0, renameSelectionEnd(e.currentTarget.value, entry.isDir))}
          onBlur={() => {
            if (cancel.current) {
              cancel.current = false;
              m.cancelRename();
            } else void m.commitRename();
          }}
          onKeyDown={(e) => {
            if (composing(e)) return;
            if (e.key === 'Enter') e.currentTarget.blur();
            else if (e.key === 'Escape') {
              cancel.current = true;
              e.currentTarget.blur();
            }
          }}
        />
      ) : (
        <span className={`sftp-name${entry.isDir ? ' dir' : ''}`} title={entry.name}>
          {entry.name}
        </span>
      )}
      <span className="sftp-size">{entry.isDir ? '' : formatSize(entry.size)}</span>
      <span className="sftp-mtime">{formatTime(entry.mtime)}</span>
      <span className="sftp-actions">
        {isLocal ? (
          <>
            <RowButton title={t('sftp.toRemote')} disabled={!canSend} run={() => void m.transferEntries('up', [entry.path])} onPress={plainClick}>
              →
            </RowButton>
            <RowButton title={t('sftp.trash')} danger run={() => void m.trashLocal([entry.path])} onPress={plainClick}>
              <BinIcon />
            </RowButton>
          </>
        ) : (
          <>
            {!entry.isDir && (
              <RowButton title={t('sftp.edit')} run={() => void m.editRemote(entry)} onPress={plainClick}>
                <PencilIcon />
              </RowButton>
            )}
            <RowButton title={t('sftp.downloadHere')} disabled={!canSend} run={() => void m.transferEntries('down', [entry.path])} onPress={plainClick}>
              ←
            </RowButton>
            <RowButton title={t('sftp.delete')} danger run={() => void m.deleteRemote([entry.path])} onPress={plainClick}>
              <BinIcon />
            </RowButton>
          </>
        )}
      </span>
    </div>
  );
});
