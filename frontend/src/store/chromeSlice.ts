// The window's own look and panels: theme, language, sidebar, dialogs, palette, settings, broadcast.
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import type { Server } from '../bridge/records';
import { applyTheme, findTheme, loadThemeId, saveThemeId } from '../themes/themes';
import { loadLocale, saveLocale } from '../i18n/translate';
import { storageSet } from '../ui/storage';
import { newServerTemplate } from './defaults';
import { PendingRun } from '../ui/pendingRun';
import type { ChromeSlice, SliceContext } from './slice';
import { AUTO_HIDE_KEY, SIDEBAR_MODE_KEY, SIDEBAR_WIDTH_KEY, storedAutoHide, storedSidebarMode, storedSidebarWidth, type SidebarMode } from './sidebarPrefs';

export const SIDEBAR_WIDTH_WRITE_DELAY_MS = 300;
export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 460;

export function initialChrome() {
  return {
    themeId: loadThemeId(),
    locale: loadLocale(),
    sidebarMode: storedSidebarMode(),
    sidebarWidth: storedSidebarWidth(),
    autoHide: storedAutoHide(),
    paletteOpen: false,
    settingsOpen: false,
    broadcast: false,
    editing: null,
    secretCopySrc: null,
    passwordPrompt: null,
    passwordRetry: null,
  } satisfies Partial<ChromeSlice>;
}

export function createChromeSlice({ set, get, hold }: SliceContext): ChromeSlice {
  // Prompts the restore asks for while one shows; each gets its turn, so no restored tab is lost.
  let promptQueue: Server[] = [];
  hold({ flush() {}, drop: () => void (promptQueue = []) });
  let widthToWrite: number | null = null;
  const writeWidth = new PendingRun(() => {
    if (widthToWrite !== null) storageSet(SIDEBAR_WIDTH_KEY, String(widthToWrite));
    widthToWrite = null;
  });
  hold({
    flush: () => writeWidth.flush(),
    drop() {
      writeWidth.cancel();
      widthToWrite = null;
    },
  });
  const setSidebarMode = (mode: SidebarMode) => {
    storageSet(SIDEBAR_MODE_KEY, mode);
    set({ sidebarMode: mode });
  };

  return {
    ...initialChrome(),

    setTheme(id) {
      applyTheme(findTheme(id));
      saveThemeId(id);
      set({ themeId: id });
    },
    setLocale(locale) {
      saveLocale(locale);
      set({ locale });
    },
    toggleSidebar: () => setSidebarMode(get().sidebarMode === 'full' ? 'rail' : 'full'),
    setSidebarMode,
    setSidebarWidth(width) {
      const w = Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
      set({ sidebarWidth: w });
      widthToWrite = w;
      writeWidth.start(SIDEBAR_WIDTH_WRITE_DELAY_MS);
    },
    toggleAutoHide(value) {
      const v = value ?? !get().autoHide;
      storageSet(AUTO_HIDE_KEY, v ? '1' : '0');
      set({ autoHide: v });
    },
    togglePalette: (value) => set((s) => ({ paletteOpen: value ?? !s.paletteOpen })),
    toggleSettings: (value) => set((s) => ({ settingsOpen: value ?? !s.settingsOpen })),
    toggleBroadcast: (value) => set((s) => ({ broadcast: value ?? !s.broadcast })),

    openEditor(server, options) {
      set({ editing: server ?? newServerTemplate(), secretCopySrc: options?.copySecretFrom ?? null });
    },
    closeEditor: () => set({ editing: null, secretCopySrc: null }),
    async openSftp(server) {
      try {
        await api.openSftpWindow(server.id);
      } catch (e) {
        get().showToast(errorText(e), 6000, 'warn');
      }
    },
    openPasswordPrompt: (server, retry) => set({ passwordPrompt: server, passwordRetry: retry ?? null }),
    queuePasswordPrompt(server) {
      const showing = get().passwordPrompt;
      if (!showing) set({ passwordPrompt: server, passwordRetry: null });
      else if (showing.id !== server.id && !promptQueue.some((s) => s.id === server.id)) promptQueue.push(server);
    },
    closePasswordPrompt: () => set({ passwordPrompt: promptQueue.shift() ?? null, passwordRetry: null }),
  };
}
