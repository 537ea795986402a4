import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from './bridge/api';
import { errorText } from './bridge/host';
import { useHostEvent } from './bridge/useHostEvent';
import { platform, type DragDropEvent } from './bridge/platform';
import { textToBase64 } from './bridge/base64';
import { startSessionEvents } from './bridge/sessionEvents';
import type { SshFirstKey, SshHostKeyUnsaved } from './bridge/records';
import { useAppStore } from './store/appStore';
import { useTranslate } from './store/useTranslate';
import { translate } from './i18n/translate';
import { applyTheme, findTheme } from './themes/themes';
import { findPane, listPanes } from './tabs/layout';
import { attentionCount, windowTitle } from './tabs/tabInfo';
import { TabBar } from './chrome/TabBar';
import { SplitView } from './terminal/SplitView';
import { SidebarHost } from './sidebar/SidebarHost';
import { ServerEditor } from './sidebar/ServerEditor';
import { PasswordPrompt } from './sidebar/PasswordPrompt';
import { SettingsWindow } from './settings/SettingsWindow';
import { CommandPalette } from './palette/CommandPalette';
import { StatusBar } from './chrome/StatusBar';
import { ToastView } from './chrome/ToastView';
import { LogoMark, ServerIcon, UploadImageArt, WindowsIcon } from './ui/icons';
import { isTextField, resolveWindowAction, tabNumberFromEvent } from './keys/windowKeys';
import { runKeyAction } from './store/keyActions';
import { setAutomaticShell } from './tabs/shellTitle';
import { takeReplacedHostKey } from './terminal/hostKey';
import { isImagePath, typedPath } from './terminal/dropFiles';
import { listen } from './ui/listen';

const DROP_MS = 3000;
// The shell closes a page that has not answered its close request within 2 s; the flush stays under that.
const CLOSE_FLUSH_LIMIT_MS = 1500;

export function App() {
  const t = useTranslate();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const broadcast = useAppStore((s) => s.broadcast);
  const editing = useAppStore((s) => s.editing);
  const locale = useAppStore((s) => s.locale);

  const [dragOver, setDragOver] = useState(false);
  const [dropMsg, setDropMsg] = useState<string | null>(null);
  const [quitPending, setQuitPending] = useState<number | null>(null);
  const dropTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastTitle = useRef<string | null>(null);
  const lastBadge = useRef<number | null>(null);

  const showDrop = useCallback((msg: string, ms = DROP_MS) => {
    if (dropTimer.current) clearTimeout(dropTimer.current);
    dropTimer.current = null;
    setDropMsg(msg);
    if (ms > 0) dropTimer.current = setTimeout(() => setDropMsg(null), ms);
  }, []);

  // Start-up: theme, session events, configuration, restore, start folder.
  useEffect(() => {
    const s = useAppStore.getState();
    applyTheme(findTheme(s.themeId));
    void startSessionEvents().catch((e) => console.error('startSessionEvents', e));
    (async () => {
      try {
        // Local tabs are titled after the shell they get; the restore below opens some.
        await platform.defaultShell().then(setAutomaticShell, () => {});
        await useAppStore.getState().loadConfig();
        await useAppStore.getState().restoreTabs();
        const cwd = await api.takeInitialCwd();
        if (cwd) useAppStore.getState().openLocalTabInFolder(cwd);
      } catch (e) {
        console.error('loadConfig', e);
      }
    })();
  }, []);

  // Taskbar badge and window title, each sent only when it changes.
  const badge = attentionCount(tabs);
  useEffect(() => {
    if (lastBadge.current === badge) return;
    lastBadge.current = badge;
    api.setTaskbarBadge(badge).catch(() => {});
  }, [badge]);
  const title = windowTitle(tabs, activeTabId);
  useEffect(() => {
    if (lastTitle.current === title) return;
    lastTitle.current = title;
    platform.setTitle(title).catch(() => {});
  }, [title]);

  useHostEvent<string>('open-cwd', (path) => {
    if (typeof path === 'string' && path) useAppStore.getState().openLocalTabInFolder(path);
  });
  useHostEvent<SshFirstKey>('ssh-first-key', (p) => {
    const key = takeReplacedHostKey(p.host, p.port) ? 'hostkey.replaced' : 'hostkey.firstUse';
    useAppStore.getState().showToast(translate(locale, key, { host: p.host, fp: p.fingerprint }), 9000, 'plain');
  });
  useHostEvent<SshHostKeyUnsaved>('ssh-host-key-unsaved', (p) => {
    useAppStore.getState().showToast(translate(locale, 'hostkey.unsaved', { host: p.host, err: p.error }), 12000, 'warn');
  });

  const uploadDropped = useCallback(
    async (paths: string[]) => {
      const lc = useAppStore.getState().locale;
      const tr = (k: string, v?: Record<string, string | number>) => translate(lc, k, v);
      if (paths.length === 0) return showDrop(tr('drop.none'));
      const images = paths.filter(isImagePath);
      if (images.length === 0) return showDrop(tr('drop.notImage'));
      const st = useAppStore.getState();
      const tab = st.tabs.find((x) => x.id === st.activeTabId);
      const pane = tab ? findPane(tab.layout, tab.activePaneId) : null;
      if (!pane || !pane.sessionId) return showDrop(tr('drop.noSession'));
      const serverId = pane.kind === 'ssh' ? pane.serverId : undefined;
      showDrop(tr('paste.uploading'), 0);
      let typed = 0;
      for (const path of images) {
        let stored: string;
        try {
          stored = await api.uploadLocalImage(path, serverId);
        } catch (e) {
          showDrop(tr('paste.failed', { err: errorText(e) }), 5000);
          return;
        }
        api.sshSend(pane.sessionId, textToBase64(typedPath(stored))).catch(() => {});
        typed++;
      }
      showDrop(tr('drop.done', { n: typed }));
    },
    [showDrop],
  );

  // Files dragged onto the window; dropped files are uploaded one drop after another.
  const dropChain = useRef(Promise.resolve());
  useHostEvent<DragDropEvent>(
    platform.onDragDrop,
    (e) => {
      if (e.type === 'enter' || e.type === 'over') setDragOver(true);
      else if (e.type === 'leave') setDragOver(false);
      else if (e.type === 'drop') {
        setDragOver(false);
        const paths = Array.isArray(e.paths) ? e.paths : [];
        dropChain.current = dropChain.current.then(() => uploadDropped(paths));
      }
    },
    (err) => showDrop(errorText(err), 6000),
  );

  // Closing: flush debounced saves, then destroy; ask first while sessions are connected.
  const quit = useCallback(async () => {
    const flush = useAppStore.getState().flushPendingSaves();
    await Promise.race([flush, new Promise((r) => setTimeout(r, CLOSE_FLUSH_LIMIT_MS))]);
    await platform.destroyWindow().catch(() => {});
  }, []);
  useHostEvent(platform.onCloseRequested, () => {
    const n = useAppStore.getState().connectedSessionIds().length;
    if (n > 0) setQuitPending(n);
    else void quit();
  });
  // Local-storage writes still pending when the page goes away are written now.
  useEffect(() => {
    const hide = () => void useAppStore.getState().flushPendingSaves();
    return listen(window, 'pagehide', hide).dispose;
  }, []);

  // The web view's own menu stays away except in text fields; terminals show their own.
  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      const el = e.target as HTMLElement | null;
      if (el?.closest?.('.xterm')) return e.preventDefault();
      if (isTextField(el)) return;
      e.preventDefault();
    };
    return listen(document, 'contextmenu', onMenu).dispose;
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const inText = isTextField(e.target);
      const st = useAppStore.getState();
      if (!inText) {
        const n = tabNumberFromEvent(e);
        if (n !== null) {
          st.gotoTab(n);
          e.preventDefault();
          return;
        }
        const action = resolveWindowAction(e, st.settings?.keybinds);
        if (action) {
          e.preventDefault();
          runKeyAction(action);
          return;
        }
      }
      const target = e.target;
      const plainField = target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
      if (st.tabs.length === 0 && !e.ctrlKey && !e.metaKey && !e.altKey && !plainField && !st.editing && !st.paletteOpen && !st.settingsOpen) {
        const k = e.key.toLowerCase();
        if (k === 'n') {
          st.openEditor(null);
          e.preventDefault();
        } else if (k === 's') {
          st.openLocalTab();
          e.preventDefault();
        }
      }
    };
    return listen(window, 'keydown', onKey).dispose;
  }, []);

  const activeTab = tabs.find((x) => x.id === activeTabId);
  const activePane = activeTab ? findPane(activeTab.layout, activeTab.activePaneId) : null;
  const dropTarget = activePane
    ? activePane.kind === 'local'
      ? t('paste.local')
      : activePane.title || activePane.host || 'server'
    : null;

  return (
    <div className={`app${broadcast ? ' broadcasting' : ''}`}>
      <SidebarHost />
      <main className="main">
        <TabBar />
        <div className="terminal-area">
          {tabs.length === 0 && (
            <div className="welcome">
              <div className="welcome-brand">
                <LogoMark size={48} />
                <span className="welcome-word">QUORLANE</span>
                <span className="welcome-caret">█</span>
              </div>
              <p>{t('welcome.subtitle')}</p>
              <div className="welcome-hints">
                <span className="kc"><b>N</b> {t('sidebar.actionNew')}</span>
                <span className="kc"><b>S</b> {t('sidebar.actionShell')}</span>
                <span className="kc"><b>^K</b> {t('sc.palette')}</span>
                <span className="kc"><b>^,</b> {t('sc.settings')}</span>
              </div>
            </div>
          )}
          {tabs.map((tab) => (
            <div key={tab.id} className="tab-layout" hidden={tab.id !== activeTabId}>
              <SplitView
                tabId={tab.id}
                layout={tab.layout}
                activePaneId={tab.activePaneId}
                isActive={tab.id === activeTabId}
                multi={listPanes(tab.layout).length > 1}
              />
            </div>
          ))}
        </div>
        <StatusBar />
      </main>
      {editing && <ServerEditor />}
      <PasswordPrompt />
      <SettingsWindow />
      <CommandPalette />
      {dragOver && (
        <div className="file-drop-overlay">
          <div className="file-drop-card">
            <div className="file-drop-ring">
              <UploadImageArt size={40} />
            </div>
            <div className="file-drop-title">{t('drop.title')}</div>
            <div className="file-drop-sub">{t('drop.hint')}</div>
            {dropTarget !== null && activePane && (
              <div className="file-drop-target">
                {activePane.kind === 'local' ? <WindowsIcon size={12} /> : <ServerIcon size={12} />}
                <span>{t('drop.target', { target: dropTarget })}</span>
              </div>
            )}
          </div>
        </div>
      )}
      {dropMsg !== null && <div className="drop-toast">{dropMsg}</div>}
      <ToastView suppressed={dropMsg !== null} />
      {quitPending !== null && (
        <div className="confirm-overlay" onClick={(e) => e.target === e.currentTarget && setQuitPending(null)}>
          <div className="confirm-card">
            <div className="confirm-icon">⚠</div>
            <div className="confirm-msg">{t('app.confirmQuit', { n: quitPending })}</div>
            <div className="confirm-actions">
              <button type="button" className="btn" onClick={() => setQuitPending(null)}>
                {t('common.cancel')}
              </button>
              <button
                type="button"
                className="btn danger"
                onClick={() => {
                  setQuitPending(null);
                  void quit();
                }}
              >
                {t('app.quit')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
