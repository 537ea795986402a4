// The full sidebar: search and quick connect, groups, entry rows with drag reorder, menus, footer.
import { useEffect, useMemo, useRef, useState, type ReactNode, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import { platform } from '../bridge/platform';
import type { Server } from '../bridge/records';
import { useAppStore } from '../store/appStore';
import { newLocalTemplate } from '../store/defaults';
import { useTranslate } from '../store/useTranslate';
import { translate } from '../i18n/translate';
import { findTheme } from '../themes/themes';
import { confirmAction } from '../ui/confirmAction';
import { ContextMenu, SEPARATOR, type MenuEntry, type Point } from '../ui/ContextMenu';
import { GearIcon, ServerIcon, WindowsIcon } from '../ui/icons';
import { storageGet, storageSet } from '../ui/storage';
import { useReorderDrag } from '../ui/useReorderDrag';
import { useListWindow } from '../ui/useListWindow';
import { parseQuickConnect, quickConnectServer } from './quickConnect';
import {
  STATUS_GLYPHS, displayName, duplicateOf, entryStates, groupEntries, paneStateDigest, prepareSearch, queryOf, readCollapsed,
  type EntryState,
} from './serverList';

const COLLAPSED_KEY = 'quorlane.collapsedFolders';
const SEARCH_PREPARE_MS = 300;

type EntryMenu = { at: Point; entry: Server | null };
type GroupMenu = { at: Point; name: string };

// The list below the quick-connect row, flattened: group heads and entry rows. Only those in view
// are drawn (ten thousand entries would be over a hundred thousand elements).
type ListItem = { key: string; head: string } | { key: string; entry: Server };
// Heights until an item of each kind has been drawn.
const ESTIMATES = { row: 44, head: 26 };

export function themeSwatch(themeId: string) {
  const theme = findTheme(themeId);
  const [a, b] = theme.swatch;
  return { name: theme.name, background: `linear-gradient(135deg, ${a}, ${b})` };
}

export async function importSshConfig(): Promise<void> {
  const lc = useAppStore.getState().locale;
  try {
    const n = await api.importSshConfig();
    await useAppStore.getState().loadConfig();
    useAppStore.getState().showToast(translate(lc, 'ssh.imported', { n }), 4000, 'success');
  } catch (e) {
    useAppStore.getState().showToast(errorText(e), 6000, 'warn');
  }
}

export async function deleteEntry(entry: Server, question: string): Promise<void> {
  if (await confirmAction(question)) await useAppStore.getState().removeServer(entry.id).catch(() => {});
}

interface InlineInputProps {
  initial: string;
  placeholder?: string;
  onEnd: (name: string) => void;
}

/** A group name typed in place: Enter or losing the focus confirms, Escape cancels. */
function InlineNameInput({ initial, placeholder, onEnd }: InlineInputProps) {
  const cancelled = useRef(false);
  const ended = useRef(false);
  const end = (text: string) => {
    if (ended.current) return;
    ended.current = true;
    const name = cancelled.current ? '' : text.trim();
    cancelled.current = false;
    onEnd(name);
  };
  const onKeyDown = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      end(e.currentTarget.value);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      cancelled.current = true;
      end('');
    }
  };
  return (
    <input
      className="group-input"
      autoFocus
      defaultValue={initial}
      placeholder={placeholder}
      onKeyDown={onKeyDown}
      onBlur={(e) => end(e.currentTarget.value)}
      onClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.stopPropagation()}
    />
  );
}

export function ServerSidebar({ overlay = false }: { overlay?: boolean }) {
  const t = useTranslate();
  const servers = useAppStore((s) => s.servers);
  const folders = useAppStore((s) => s.folders);
  const pinned = useAppStore((s) => s.settings?.pinnedServers);
  const width = useAppStore((s) => s.sidebarWidth);
  const autoHide = useAppStore((s) => s.autoHide);
  const themeId = useAppStore((s) => s.themeId);
  const digest = useAppStore((s) => paneStateDigest(s.tabs));
  const states = useMemo(() => entryStates(digest), [digest]);

  const [search, setSearch] = useState('');
  const [collapsed, setCollapsed] = useState(() => readCollapsed(storageGet(COLLAPSED_KEY)));
  const [entryMenu, setEntryMenu] = useState<EntryMenu | null>(null);
  const [groupMenu, setGroupMenu] = useState<GroupMenu | null>(null);
  const [newGroup, setNewGroup] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [version, setVersion] = useState('');

  useEffect(() => {
    platform.appVersion().then((v) => setVersion(typeof v === 'string' ? v : ''), () => {});
  }, []);

  // Preparing the search texts of ten thousand entries costs several times a keystroke's search:
  // it is done once the list has stayed the same a moment (a drag changes it on every move), not
  // by the first keystroke.
  useEffect(() => {
    const timer = setTimeout(() => prepareSearch(servers), SEARCH_PREPARE_MS);
    return () => clearTimeout(timer);
  }, [servers]);

  const query = queryOf(search);
  const quick = parseQuickConnect(search);
  const grouped = useMemo(() => groupEntries(servers, folders, query), [servers, folders, query]);
  const items = useMemo(() => {
    const out: ListItem[] = grouped.ungrouped.map((entry) => ({ key: entry.id, entry }));
    for (const g of grouped.groups) {
      out.push({ key: `g:${g.name}`, head: g.name });
      if (query !== '' || !collapsed.has(g.name)) for (const entry of g.entries) out.push({ key: entry.id, entry });
    }
    return out;
  }, [grouped, query, collapsed]);
  const keys = useMemo(() => items.map((it) => it.key), [items]);
  const listRef = useRef<HTMLDivElement>(null);
  const regionRef = useRef<HTMLDivElement>(null);
  const shown = useListWindow({
    scroller: listRef,
    region: regionRef,
    keys,
    kind: (i) => ('head' in items[i] ? 'head' : 'row'),
    estimates: ESTIMATES,
  });
  const pinnedSet = new Set(pinned ?? []);
  const groupSizes = useMemo(() => new Map(grouped.groups.map((g) => [g.name, g.entries.length])), [grouped]);
  const sameGroup = (a: string, b: string) => {
    const fa = servers.find((s) => s.id === a)?.folder || null;
    const fb = servers.find((s) => s.id === b)?.folder || null;
    return fa === fb;
  };

  const { dragId, dropZone, startProps } = useReorderDrag({
    axis: 'y',
    enabled: () => queryOf(search) === '',
    canMove: sameGroup,
    onMove: (drag, target, after) => useAppStore.getState().moveServer(drag, target, after),
    onCommit: (drag, zone) => {
      const st = useAppStore.getState();
      if (zone !== null) st.assignFolder(drag, zone);
      useAppStore.getState().persistServerOrder();
    },
    onTap: (id) => {
      const entry = useAppStore.getState().servers.find((s) => s.id === id);
      if (entry) void useAppStore.getState().connectEntry(entry);
    },
  });

  const toggleGroup = (name: string) => {
    setCollapsed((prev) => {
      const next = new Set(prev);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      storageSet(COLLAPSED_KEY, JSON.stringify([...next]));
      return next;
    });
  };

  const askDelete = (entry: Server) => {
    setEntryMenu(null);
    void deleteEntry(entry, t('term.confirmDeleteServer', { name: displayName(entry) }));
  };
  const duplicate = (entry: Server) =>
    useAppStore.getState().openEditor(duplicateOf(entry, t('server.copySuffix')), { copySecretFrom: entry.id });

  const openMenu = (e: ReactMouseEvent, entry: Server | null) => {
    e.preventDefault();
    e.stopPropagation();
    setGroupMenu(null);
    setEntryMenu({ at: { x: e.clientX, y: e.clientY }, entry });
  };

  const row = (entry: Server, key: string, slot: string) => {
    const state: EntryState = states.get(entry.id) ?? 'idle';
    const local = entry.kind === 'local';
    const style = entry.color ? { borderLeftColor: entry.color, borderLeftStyle: 'solid' as const, borderLeftWidth: 3 } : undefined;
    const stop = { onPointerDown: (e: React.PointerEvent) => e.stopPropagation() };
    return (
      <div
        key={slot}
        ref={shown.measure(key, 'row')}
        className={`srow${dragId === entry.id ? ' dragging' : ''}`}
        data-reorder-id={entry.id}
        style={style}
        {...startProps(entry.id)}
        onContextMenu={(e) => openMenu(e, entry)}
      >
        <span className={`srow-glyph ${state}`}>{STATUS_GLYPHS[state]}</span>
        <span className="srow-kind" title={local ? 'Local' : 'SSH'}>
          {local ? <WindowsIcon size={13} /> : <ServerIcon size={13} />}
        </span>
        <div className="srow-body">
          <div className="srow-name">
            {pinnedSet.has(entry.id) && <span title={t('tab.pinned')}>📌 </span>}
            <span className="srow-title">{displayName(entry)}</span>
            <span className="srow-tools">
              {!local && (
                <button type="button" className="srow-tool files" title={t('sidebar.files')} {...stop} onClick={() => void useAppStore.getState().openSftp(entry)}>
                  ⊞
                </button>
              )}
              <button type="button" className="srow-tool edit" title={t('sidebar.editServer')} {...stop} onClick={() => useAppStore.getState().openEditor(entry)}>
                ✎
              </button>
              <button type="button" className="srow-tool del" title={t('sidebar.deleteServer')} {...stop} onClick={() => askDelete(entry)}>
                ✕
              </button>
            </span>
          </div>
          <div className="srow-sub">{local ? entry.path ?? '' : `${entry.user}@${entry.host}:${entry.port}`}</div>
        </div>
      </div>
    );
  };

  const groupHead = (name: string, key: string): ReactNode => {
    const open = query !== '' || !collapsed.has(name);
    return (
      <div
        key={key}
        ref={shown.measure(key, 'head')}
        className={`group-head${dropZone === name ? ' drop' : ''}`}
        data-drop-zone={name}
        onClick={() => renaming !== name && toggleGroup(name)}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setEntryMenu(null);
          setGroupMenu({ at: { x: e.clientX, y: e.clientY }, name });
        }}
      >
        <span className="chevron">{open ? '▾' : '▸'}</span>
        {renaming === name ? (
          <InlineNameInput initial={name} onEnd={(n) => endRename(name, n)} />
        ) : (
          <span className="group-name">{name}</span>
        )}
        <span className="group-count">{groupSizes.get(name) ?? 0}</span>
      </div>
    );
  };

  const endNewGroup = (name: string) => {
    setNewGroup(false);
    if (name) useAppStore.getState().createFolder(name);
  };
  const endRename = (old: string, name: string) => {
    setRenaming(null);
    if (!name || name === old || useAppStore.getState().folders.includes(name)) return;
    // The store moves the stored collapsed state to the new name; this view's copy follows it.
    setCollapsed((prev) => (prev.has(old) ? new Set([...prev].map((x) => (x === old ? name : x))) : prev));
    void useAppStore.getState().renameFolder(old, name);
  };

  const showEmpty = grouped.count === 0 && !quick && folders.length === 0 && !newGroup;
  const swatch = themeSwatch(themeId);
  const st = () => useAppStore.getState();

  return (
    <aside className={`sidebar tui${overlay ? ' overlay' : ''}`} style={{ width }}>
      <div className="sidebar-head">
        <span className="brand">▎QUORLANE</span>
        {version && <span className="brand-version">v{version}</span>}
        <span className="head-spacer" />
        <button type="button" className={`head-btn autohide${autoHide ? ' active' : ''}`} title={t('sidebar.autoHide')} onClick={() => st().toggleAutoHide()}>
          ⇲
        </button>
        <button type="button" className="head-btn collapse" title={t('sidebar.collapse')} onClick={() => st().setSidebarMode('rail')}>
          «
        </button>
      </div>
      <div className="sidebar-search">
        <span className="sigil">⌕</span>
        <input
          value={search}
          placeholder={t('sidebar.search')}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter' || !quick || e.nativeEvent.isComposing) return;
            e.preventDefault();
            void st().connectEntry(quickConnectServer(quick));
          }}
          spellCheck={false}
        />
      </div>
      <div className="sidebar-section">
        <span>{t('sidebar.servers')}</span>
        <button type="button" className="import-btn" title={t('ssh.import')} onClick={() => void importSshConfig()}>
          ⭳ config
        </button>
        <span className="section-count">{grouped.count}</span>
      </div>
      <div className="server-list" ref={listRef} onContextMenu={(e) => openMenu(e, null)}>
        {quick && (
          <div className="srow adhoc" onClick={() => void st().connectEntry(quickConnectServer(quick))}>
            <span className="srow-glyph">⚡</span>
            <div className="srow-body">
              <div className="srow-name">{t('ssh.quickConnect')}</div>
              <div className="srow-sub">{`${quick.user}@${quick.host}:${quick.port}`}</div>
            </div>
          </div>
        )}
        {newGroup && (
          <div className="group-head new">
            <span className="chevron">▾</span>
            <InlineNameInput initial="" placeholder={t('folder.namePlaceholder')} onEnd={endNewGroup} />
          </div>
        )}
        {showEmpty && (
          <div className="sidebar-empty">
            {t('sidebar.empty')
              .split('\n')
              .map((line, i) => (
                <div key={i}>{line}</div>
              ))}
          </div>
        )}
        <div ref={regionRef}>
          {shown.before > 0 && <div className="list-spacer" style={{ height: shown.before }} />}
          {/* Rows are keyed by their place in the list, not by their entry: a search that changes
              which entries show then rewrites the drawn rows' texts instead of building new rows,
              which the page takes several times longer to lay out. */}
          {items.slice(shown.start, shown.end).map((it, i) =>
            'head' in it ? groupHead(it.head, it.key) : row(it.entry, it.key, `r${shown.start + i}`),
          )}
          {shown.after > 0 && <div className="list-spacer" style={{ height: shown.after }} />}
        </div>
      </div>
      <div className="sidebar-footer">
        <button type="button" className="btn local-shell" onClick={() => st().openLocalTab()}>
          {'+ '}
          {t('connect.localShell')}
        </button>
        <button type="button" className="btn add-server" onClick={() => st().openEditor(null)}>
          {t('connect.addServer')}
        </button>
      </div>
      <div className="sidebar-status">
        <button type="button" className="status-settings" title={`${t('common.settings')} (Ctrl+,)`} onClick={() => st().toggleSettings(true)}>
          <GearIcon size={13} /> {t('common.settings')}
        </button>
        <span className="head-spacer" />
        <span className="theme-dot" style={{ background: swatch.background }} />
        <span className="theme-name">{swatch.name}</span>
      </div>
      <div
        className="sidebar-resize"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (e.buttons & 1 && e.currentTarget.hasPointerCapture(e.pointerId)) st().setSidebarWidth(e.clientX);
        }}
      />
      {entryMenu && (
        <ContextMenu
          at={entryMenu.at}
          onClose={() => setEntryMenu(null)}
          items={
            entryMenu.entry
              ? entryMenuItems(entryMenu.entry, pinnedSet.has(entryMenu.entry.id), t, askDelete, duplicate)
              : [
                  { label: t('connect.addServer'), run: () => st().openEditor(null) },
                  { label: t('connect.addLocal'), run: () => st().openEditor(newLocalTemplate()) },
                  { label: t('folder.new'), run: () => { setRenaming(null); setNewGroup(true); } },
                  { label: t('ssh.import'), run: () => void importSshConfig() },
                  SEPARATOR,
                  { label: t('connect.localShell'), run: () => st().openLocalTab() },
                ]
          }
        />
      )}
      {groupMenu && (
        <ContextMenu
          at={groupMenu.at}
          onClose={() => setGroupMenu(null)}
          items={[
            { label: t('folder.rename'), run: () => { setNewGroup(false); setRenaming(groupMenu.name); } },
            {
              label: t('folder.delete'),
              run: async () => {
                const name = groupMenu.name;
                if (await confirmAction(t('folder.deleteConfirm', { name }))) void useAppStore.getState().deleteFolder(name);
              },
            },
          ]}
        />
      )}
    </aside>
  );
}

function entryMenuItems(
  entry: Server,
  pinned: boolean,
  t: ReturnType<typeof useTranslate>,
  onDelete: (e: Server) => void,
  onDuplicate: (e: Server) => void,
): MenuEntry[] {
  const st = () => useAppStore.getState();
  const local = entry.kind === 'local';
  return [
    { label: t(local ? 'sidebar.open' : 'sidebar.connect'), run: () => void st().connectEntry(entry) },
    !local && { label: t('sidebar.files'), run: () => void st().openSftp(entry) },
    { label: t(pinned ? 'tab.unpin' : 'tab.pin'), run: () => st().togglePin(entry.id) },
    { label: t('sidebar.editServer'), run: () => st().openEditor(entry) },
    { label: t('sidebar.duplicate'), run: () => onDuplicate(entry) },
    !!entry.folder && { label: t('folder.removeFrom'), run: () => st().assignFolder(entry.id, null) },
    SEPARATOR,
    { label: t('sidebar.deleteServer'), run: () => onDelete(entry) },
  ];
}
