import { useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../i18n/useTranslate';
import { MonitorIcon, TerminalIcon } from '../ui/icons';
import { useReorderDrag } from '../ui/useReorderDrag';
import { useMenuPosition, type Point } from '../ui/useMenuPosition';
import { useCloseOnClickAway } from '../ui/useWindowDismiss';
import { tabInfo } from './tabInfo';

const isComposing = (e: React.KeyboardEvent) => e.nativeEvent.isComposing || e.keyCode === 229;
const EMPTY: string[] = [];

export function TabBar() {
  const t = useTranslate();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const servers = useAppStore((s) => s.servers);
  const pinned = useAppStore((s) => s.settings?.pinnedServers ?? EMPTY);
  const actions = useAppStore.getState();

  const [renaming, setRenaming] = useState<string | null>(null);
  const [renameText, setRenameText] = useState('');
  const [menu, setMenu] = useState<{ tabId: string; at: Point } | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  const { ref: menuRef, menuPos } = useMenuPosition(menu?.at ?? null);

  const infos = useMemo(() => new Map(tabs.map((tab) => [tab.id, tabInfo(tab, servers, pinned)])), [tabs, servers, pinned]);

  const { dragId, startProps } = useReorderDrag({
    axis: 'x',
    enabled: (id) => id !== renaming,
    onMove: (drag, over, after) => useAppStore.getState().moveTab(drag, over, after),
    onCommit: () => {},
  });

  // The menu closes on any click and when the window loses focus.
  useCloseOnClickAway(menu !== null, () => setMenu(null));

  useEffect(() => {
    if (!listOpen) return;
    const down = (e: PointerEvent) => {
      const n = e.target as Node;
      if (listRef.current?.contains(n) || moreRef.current?.contains(n)) return;
      setListOpen(false);
    };
    window.addEventListener('pointerdown', down, true);
    return () => window.removeEventListener('pointerdown', down, true);
  }, [listOpen]);

  const startRename = (tabId: string) => {
    const tab = useAppStore.getState().tabs.find((x) => x.id === tabId);
    if (!tab) return;
    setRenaming(tabId);
    setRenameText(tab.title);
  };
  const commitRename = () => {
    if (renaming) {
      const text = renameText.trim();
      if (text) useAppStore.getState().renameTab(renaming, text);
    }
    setRenaming(null);
  };

  if (tabs.length === 0) return <div className="toptabs empty" />;

  const item = (label: string, run: () => void, opts: { disabled?: boolean; title?: string } = {}) => (
    <button
      type="button"
      className="tab-menu-item"
      disabled={opts.disabled}
      title={opts.title}
      onClick={() => {
        run();
        setMenu(null);
      }}
    >
      {label}
    </button>
  );

  const menuTab = menu ? tabs.find((x) => x.id === menu.tabId) : undefined;
  const menuInfo = menuTab ? infos.get(menuTab.id) : undefined;
  const menuIndex = menuTab ? tabs.indexOf(menuTab) : -1;

  return (
    <div className="toptabs">
      <div className="ttab-scroll">
        {tabs.map((tab) => {
          const info = infos.get(tab.id)!;
          const cls = ['ttab'];
          if (tab.id === activeTabId) cls.push('active');
          if (tab.id === dragId) cls.push('dragging');
          if (info.accent) cls.push('accented');
          const tooltip = info.active?.cwd ? `${tab.title} — ${info.active.cwd}` : tab.title;
          const drag = startProps(tab.id);
          return (
            <div
              key={tab.id}
              className={cls.join(' ')}
              data-reorder-id={tab.id}
              title={tooltip}
              style={info.accent ? ({ '--srv-accent': info.accent } as React.CSSProperties) : undefined}
              onPointerDown={(e) => {
                const target = e.target as HTMLElement;
                if (target.closest('.ttab-close') || target.closest('.ttab-rename')) return;
                actions.setActive(tab.id);
                drag.onPointerDown(e);
              }}
              // A press on a tab leaves the keyboard where it is: with the terminal, which the tab
              // shown gives it (pressing the tab already shown took it away, and typing went nowhere).
              onMouseDown={(e) => {
                if (!(e.target as HTMLElement).closest('.ttab-rename')) e.preventDefault();
              }}
              onContextMenu={(e) => {
                if ((e.target as HTMLElement).closest('.ttab-rename')) return;
                e.preventDefault();
                e.stopPropagation();
                actions.setActive(tab.id);
                setMenu({ tabId: tab.id, at: { x: e.clientX, y: e.clientY } });
              }}
            >
              <span className={`dot ${info.dotClass}`} />
              {info.pinned && (
                <span className="ttab-pin" title={t('tab.pinned')}>
                  📌
                </span>
              )}
              <span className="ttab-kind">{info.kind === 'ssh' ? <MonitorIcon size={12} /> : <TerminalIcon size={12} />}</span>
              {renaming === tab.id ? (
                <input
                  className="ttab-rename"
                  autoFocus
                  value={renameText}
                  onFocus={(e) => e.currentTarget.select()}
                  onChange={(e) => setRenameText(e.target.value)}
                  onBlur={commitRename}
                  onKeyDown={(e) => {
                    if (isComposing(e)) return;
                    if (e.key === 'Enter') commitRename();
                    else if (e.key === 'Escape') setRenaming(null);
                  }}
                />
              ) : (
                <span className="ttab-title" onDoubleClick={() => startRename(tab.id)}>
                  {tab.title}
                </span>
              )}
              <button
                type="button"
                className="ttab-close"
                title={t('tab.close')}
                onClick={(e) => {
                  e.stopPropagation();
                  actions.closeTab(tab.id);
                }}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
      <button ref={moreRef} type="button" className="ttab-more" title={`${tabs.length} sessions`} onClick={() => setListOpen((v) => !v)}>
        ⌄
      </button>
      {listOpen && (
        <div className="ttab-list" ref={listRef}>
          {tabs.map((tab) => {
            const info = infos.get(tab.id)!;
            return (
              <div
                key={tab.id}
                className={`ttab-list-item${tab.id === activeTabId ? ' active' : ''}`}
                onClick={() => {
                  actions.setActive(tab.id);
                  setListOpen(false);
                }}
              >
                <span className={`dot ${info.connected ? `agent-${info.agent}` : 'closed'}`} />
                <span className="ttab-list-name">{tab.title}</span>
                <button
                  type="button"
                  className="ttab-list-close"
                  onClick={(e) => {
                    e.stopPropagation();
                    actions.closeTab(tab.id);
                  }}
                >
                  ×
                </button>
              </div>
            );
          })}
        </div>
      )}
      {menu && menuTab && menuInfo && (
        <div
          className="tab-menu"
          ref={menuRef}
          onClick={(e) => e.stopPropagation()}
          style={{ left: (menuPos ?? menu.at).x, top: (menuPos ?? menu.at).y }}
        >
          {item(t('tab.rename'), () => startRename(menuTab.id))}
          {item(t('tab.duplicate'), () => actions.duplicateTab(menuTab.id))}
          {item(
            t(menuInfo.pinned ? 'tab.unpin' : 'tab.pin'),
            () => menuInfo.pinKey && actions.togglePin(menuInfo.pinKey),
            menuInfo.pinKey ? {} : { disabled: true, title: t('tab.pinUnsaved') },
          )}
          <div className="menu-sep" />
          {item(t('tab.splitRight'), () => {
            actions.setActive(menuTab.id);
            actions.splitActive('row');
          })}
          {item(t('tab.splitDown'), () => {
            actions.setActive(menuTab.id);
            actions.splitActive('col');
          })}
          <div className="menu-sep" />
          {item(t('tab.close'), () => actions.closeTab(menuTab.id))}
          {item(t('tab.closeOthers'), () => actions.closeOthers(menuTab.id), { disabled: tabs.length < 2 })}
          {item(t('tab.closeRight'), () => actions.closeTabsToRight(menuTab.id), { disabled: menuIndex === tabs.length - 1 })}
          {item(t('tab.closeAll'), () => actions.closeAllTabs())}
        </div>
      )}
    </div>
  );
}
