// The pane's session and clipboard's view of the main window's store, read at call time.
import { useAppStore } from '../store/appStore';
import { translate, type TranslateValues } from '../i18n/translate';
import { findPane } from '../tabs/layout';
import type { PaneClipboardHost } from './paneClipboard';
import type { PaneSessionHost } from './paneSession';

const store = () => useAppStore.getState();
const text = (key: string, values?: TranslateValues) => translate(store().locale, key, values);

export function storeSessionHost(tabId: string, paneId: string): PaneSessionHost {
  return {
    pane: () => {
      const tab = store().tabs.find((x) => x.id === tabId);
      return (tab && findPane(tab.layout, paneId)) || null;
    },
    setPane: (patch) => store().setPane(tabId, paneId, patch),
    closePane: () => store().closePane(tabId, paneId),
    isFocused: () => {
      const s = store();
      return s.activeTabId === tabId && s.tabs.find((x) => x.id === tabId)?.activePaneId === paneId;
    },
    server: (id) => store().servers.find((s) => s.id === id),
    settings: () => store().settings,
    broadcast: () => store().broadcast,
    connectedSessionIds: () => store().connectedSessionIds(),
    openPasswordPrompt: (server, retry) => store().openPasswordPrompt(server, retry),
    text,
  };
}

export const storeClipboardHost: PaneClipboardHost = {
  settings: () => store().settings,
  toast: (message, duration, variant) => store().showToast(message, duration, variant),
  text,
};
