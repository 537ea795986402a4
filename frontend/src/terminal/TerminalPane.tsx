// One pane: an emulator bound to one back-end session, with its chrome and overlays.
import { memo, useCallback, useRef } from 'react';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import type { Pane } from '../tabs/types';
import { usePaneEmulator, type PaneEmulator } from './usePaneEmulator';
import { usePaneChrome, type PaneChrome } from './usePaneChrome';
import { PaneSession } from './paneSession';
import { PaneClipboard } from './paneClipboard';
import { storeClipboardHost, storeSessionHost } from './storeHost';
import { wirePane } from './paneWiring';
import { PaneToolbar } from './PaneToolbar';
import { PaneOverlays } from './PaneOverlays';
import { FindBar } from './FindBar';
import { PaneMenu, type PaneMenuActions } from './PaneMenu';
import { PaneAgent } from '../agent/paneAgent';
import { storeAgentHost } from '../agent/storeHost';
import { QuickReplyBar } from '../agent/QuickReplyBar';

export interface TerminalPaneProps {
  tabId: string;
  pane: Pane;
  tabActive: boolean;
  focused: boolean;
  multi: boolean;
}

/** The pane's session and clipboard, made once with the emulator and ended with it. */
interface PaneParts {
  session: PaneSession;
  clipboard: PaneClipboard;
  agent: PaneAgent;
}

function attachPane(emu: PaneEmulator, tabId: string, paneId: string, drawn: () => Pane, chrome: PaneChrome): [PaneParts, () => void] {
  const { term } = emu;
  const agent = new PaneAgent({ ...storeAgentHost(tabId, paneId), agentSeen: chrome.takeAgentRoom, choices: chrome.setChoices });
  const session = new PaneSession({
    tabId,
    paneId,
    host: storeSessionHost(tabId, paneId),
    drawn,
    terminal: {
      size() {
        emu.fitVisible();
        return { cols: term.cols, rows: term.rows };
      },
      write: (data, parsed) => emu.output.write(data, parsed),
      focus: () => term.focus(),
    },
    showRetry: chrome.showRetry,
    observer: {
      output: (bytes) => agent.output(bytes),
      // Only typing answers a question; the emulator's reports are activity; the pane's own
      // pastes are the UI's text and count as neither.
      input: (_text, source) => {
        if (source === 'typed') agent.typed();
        else if (source !== 'paste') agent.report();
      },
      reset: () => agent.reset(),
    },
  });
  const clipboard = new PaneClipboard({ term, host: storeClipboardHost, session, showPaneToast: chrome.showPaneToast, openMenu: chrome.openMenu });
  const unwire = wirePane(emu, {
    paneId,
    session,
    clipboard,
    openFind: () => chrome.setFindOpen(true),
    appScrolled: chrome.showScrollHint,
  });
  session.start();
  return [
    { session, clipboard, agent },
    () => {
      session.dispose();
      unwire();
      clipboard.dispose();
      agent.dispose();
    },
  ];
}

export const TerminalPane = memo(function TerminalPane({ tabId, pane, tabActive, focused, multi }: TerminalPaneProps) {
  const t = useTranslate();
  const paneId = pane.id;
  const hostRef = useRef<HTMLDivElement>(null);
  const drawn = useRef(pane);
  drawn.current = pane;
  const [chromeState, chrome] = usePaneChrome();
  const parts = useRef<PaneParts | null>(null);

  const emuRef = usePaneEmulator(hostRef, { tabActive, focused }, (emu) => {
    const [made, dispose] = attachPane(emu, tabId, paneId, () => drawn.current, chrome);
    parts.current = made;
    return () => {
      parts.current = null;
      dispose();
    };
  });

  const store = useAppStore.getState;
  const split = useCallback(
    (dir: 'row' | 'col') => {
      store().setActivePane(tabId, paneId);
      store().splitActive(dir);
    },
    [store, tabId, paneId],
  );
  const close = useCallback(() => store().closePane(tabId, paneId), [store, tabId, paneId]);
  const search = useCallback(() => emuRef.current?.search ?? null, [emuRef]);
  const closeFind = useCallback(() => {
    chrome.setFindOpen(false);
    emuRef.current?.term.focus();
  }, [chrome, emuRef]);

  const term = () => emuRef.current?.term;
  const floatEdge = () => {
    const t = term();
    return t && t.buffer.active.cursorY >= t.rows / 2 ? 'top' : 'bottom';
  };
  const menuActions: PaneMenuActions = {
    hasSelection: () => term()?.hasSelection() ?? false,
    copy: () => parts.current?.clipboard.copyText(term()?.getSelection() || chromeState.menu?.sel || '', 1800),
    paste: () => void parts.current?.clipboard.pasteFromClipboard(),
    selectAll: () => term()?.selectAll(),
    clear: () => term()?.clear(),
    split,
    close,
  };

  return (
    <div
      className={`terminal-wrap${multi && focused ? ' focused' : ''}`}
      data-pane-id={paneId}
      onMouseDown={() => {
        const tab = store().tabs.find((x) => x.id === tabId);
        if (!tab || tab.activePaneId !== paneId || store().activeTabId !== tabId) store().setActivePane(tabId, paneId);
      }}
    >
      <div className="terminal-host" ref={hostRef} />
      <PaneToolbar multi={multi} onSplit={split} onClose={close} />
      <PaneOverlays
        pane={pane}
        tabActive={tabActive}
        retryN={chromeState.retryN}
        onCancelRetry={() => parts.current?.session.cancelRetry()}
        onReconnect={() => void parts.current?.session.reconnectNow()}
      />
      {chromeState.hint && <div className="scroll-hint">{t('term.appScroll')}</div>}
      {chromeState.paneToast && <div className="paste-toast">{chromeState.paneToast}</div>}
      <QuickReplyBar
        pane={pane}
        choices={chromeState.choices}
        room={chromeState.agentRoom}
        floatEdge={floatEdge}
        onReply={(text) => parts.current?.agent.quickReply(text, parts.current.session.sessionId, () => emuRef.current?.term.focus())}
      />
      <FindBar open={chromeState.findOpen} search={search} onClose={closeFind} />
      {chromeState.menu && <PaneMenu request={chromeState.menu} actions={menuActions} onDismiss={chrome.closeMenu} />}
    </div>
  );
});
