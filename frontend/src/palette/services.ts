// The palette's actions bound to the real store, bridge and host services.
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import { platform } from '../bridge/platform';
import { textToBase64 } from '../bridge/base64';
import { translate } from '../i18n/translate';
import { useAppStore } from '../store/appStore';
import { findPane } from '../tabs/layout';
import { readTranscript } from '../terminal/transcripts';
import { readAgentProbe } from '../agent/detector';
import type { PaletteServices } from './actions';

/** The host's clipboard, else the web view's own; rejects only when both fail. */
async function writeClipboard(text: string): Promise<void> {
  try {
    await platform.writeClipboardText(text);
  } catch {
    await navigator.clipboard.writeText(text);
  }
}

export const paletteServices: PaletteServices = {
  activePane() {
    const s = useAppStore.getState();
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    if (!tab) return null;
    const pane = findPane(tab.layout, tab.activePaneId);
    return { tabTitle: tab.title, paneId: tab.activePaneId, sessionId: pane?.sessionId ?? null };
  },
  broadcast: () => useAppStore.getState().broadcast,
  connectedSessionIds: () => useAppStore.getState().connectedSessionIds(),
  send: (id, b64) => api.sshSend(id, b64),
  toBase64: textToBase64,
  readProbe: readAgentProbe,
  readTranscript,
  writeClipboard,
  saveDialog: (defaultPath) =>
    platform.saveDialog({ defaultPath, filters: [{ name: 'Text', extensions: ['txt'] }] }),
  saveTextFile: (path, contents) => api.saveTextFile(path, contents),
  toast: (message, duration, variant) => useAppStore.getState().showToast(message, duration, variant),
  t: (key) => translate(useAppStore.getState().locale, key),
  errorText,
  now: () => new Date(),
};
