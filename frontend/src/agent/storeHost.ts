// The pane agent's view of the main window's store, read at call time.
import { useAppStore } from '../store/appStore';
import { translate } from '../i18n/translate';
import type { AlertEnv } from './alerts';
import type { PaneAgentHost } from './paneAgent';
import { findPane } from '../tabs/layout';

export function windowHasFocus(): boolean {
  return typeof document !== 'undefined' && document.hasFocus();
}

export function storeAlertEnv(tabId: string): AlertEnv {
  const s = useAppStore.getState();
  return {
    settings: s.settings,
    windowFocused: windowHasFocus(),
    activeTabId: s.activeTabId,
    tabTitle: s.tabs.find((t) => t.id === tabId)?.title ?? '',
    text: (key) => translate(s.locale, key),
  };
}

export function storeAgentHost(tabId: string, paneId: string): PaneAgentHost {
  const store = () => useAppStore.getState();
  return {
    tabId,
    paneId,
    pane: () => {
      const tab = store().tabs.find((t) => t.id === tabId);
      return tab ? findPane(tab.layout, paneId) : null;
    },
    setPane: (patch) => store().setPane(tabId, paneId, patch),
    settings: () => store().settings,
    alertEnv: () => storeAlertEnv(tabId),
  };
}
