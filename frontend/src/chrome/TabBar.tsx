import { useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { MonitorIcon, TerminalIcon } from '../ui/icons';
import { useReorderDrag } from '../ui/useReorderDrag';
import { ContextMenu, SEPARATOR, type Point } from '../ui/ContextMenu';
import { tabInfo } from '../tabs/tabInfo';
import { listen } from '../ui/listen';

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

  const infos = useMemo(() => new Map(tabs.map((tab) => [tab.id, tabInfo(tab, servers, pinned)])), [tabs, servers, pinned]);

  const { dragId, startProps } = useReorderDrag({
    axis: 'x',
    enabled: (id) => id !== renaming,
    onMove: (drag, over, after) => useAppStore.getState().moveTab(drag, over, after),
    onCommit: () => {},
  });

  useEffect(() => {
    if (!listOpen) return;
    const down = (e: PointerEvent) => {
      const n = e.target as Node;
      if (listRef.current?.contains(n) || moreRef.current?.contains(n)) return;
      setListOpen(false);
    };
    return listen(window, 'pointerdown', down, true).dispose;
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

  // A tab's ×, in the bar and in the list; the press stays off the tab itself.
  const closeButton = (tabId: string, className: string, title?: string) => (
    <button
      type="button"
      className={className}
      title={title}
      onClick={(e) => {
        e.stopPropagation();
        actions.closeTab(tabId);
      }}
    >
      ×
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
              {closeButton(tab.id, 'ttab-close', t('tab.close'))}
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
                {closeButton(tab.id, 'ttab-list-close')}
              </div>
            );
          })}
        </div>
      )}
      {menu && menuTab && menuInfo && (
        <ContextMenu
          at={menu.at}
          onClose={() => setMenu(null)}
          items={[
            { label: t('tab.rename'), run: () => startRename(menuTab.id) },
            { label: t('tab.duplicate'), run: () => actions.duplicateTab(menuTab.id) },
            {
              label: t(menuInfo.pinned ? 'tab.unpin' : 'tab.pin'),
              run: () => menuInfo.pinKey && actions.togglePin(menuInfo.pinKey),
              disabled: !menuInfo.pinKey,
              title: menuInfo.pinKey ? undefined : t('tab.pinUnsaved'),
            },
            SEPARATOR,
            {
              label: t('tab.splitRight'),
              run: () => {
                actions.setActive(menuTab.id);
                actions.splitActive('row');
              },
            },
            {
              label: t('tab.splitDown'),
              run: () => {
                actions.setActive(menuTab.id);
                actions.splitActive('col');
              },
            },
            SEPARATOR,
            { label: t('tab.close'), run: () => actions.closeTab(menuTab.id) },
            { label: t('tab.closeOthers'), run: () => actions.closeOthers(menuTab.id), disabled: tabs.length < 2 },
            { label: t('tab.closeRight'), run: () => actions.closeTabsToRight(menuTab.id), disabled: menuIndex === tabs.length - 1 },
            { label: t('tab.closeAll'), run: () => actions.closeAllTabs() },
          ]}
        />
      )}
    </div>
  );
}
