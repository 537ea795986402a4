// The drawn state of a pane's chrome (find bar, scroll hint, pane toast, menu, retry pill, the
// quick-reply bar's room and choices) and the timers that hide it, which end with the view.
import { useEffect, useState } from 'react';
import { PendingRun } from '../ui/pendingRun';
import type { PromptChoices } from '../agent/detector';
import type { MenuRequest } from './paneClipboard';

const SCROLL_HINT_MS = 900;
const PANE_TOAST_MS = 2600;

export interface PaneChromeState {
  findOpen: boolean;
  hint: boolean;
  paneToast: string | null;
  menu: MenuRequest | null;
  retryN: number | null;
  /** The pane runs an agent: the quick-reply bar has its room, kept from then on. */
  agentRoom: boolean;
  choices: PromptChoices;
}

/** Stable for the view's life, so handlers made once can call it. */
export interface PaneChrome {
  showPaneToast(text: string | null, duration?: number): void;
  showScrollHint(): void;
  openMenu(request: MenuRequest): void;
  closeMenu(): void;
  setFindOpen(open: boolean): void;
  showRetry(n: number | null): void;
  takeAgentRoom(): void;
  setChoices(choices: PromptChoices): void;
}

export function usePaneChrome(): [PaneChromeState, PaneChrome] {
  const [findOpen, setFindOpen] = useState(false);
  const [hint, setHint] = useState(false);
  const [paneToast, setPaneToast] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const [retryN, setRetryN] = useState<number | null>(null);
  const [agentRoom, setAgentRoom] = useState(false);
  const [choices, setChoices] = useState<PromptChoices>('numbered');

  const [timers] = useState(() => ({
    toast: new PendingRun(() => setPaneToast(null)),
    hint: new PendingRun(() => setHint(false)),
  }));
  const [chrome] = useState<PaneChrome>(() => ({
    showPaneToast(text, duration = PANE_TOAST_MS) {
      timers.toast.cancel();
      setPaneToast(text);
      if (text && duration > 0) timers.toast.start(duration);
    },
    showScrollHint() {
      setHint(true);
      timers.hint.start(SCROLL_HINT_MS);
    },
    openMenu: setMenu,
    closeMenu: () => setMenu(null),
    setFindOpen,
    showRetry: setRetryN,
    takeAgentRoom: () => setAgentRoom(true),
    setChoices,
  }));
  useEffect(
    () => () => {
      timers.toast.cancel();
      timers.hint.cancel();
    },
    [timers],
  );

  return [{ findOpen, hint, paneToast, menu, retryN, agentRoom, choices }, chrome];
}
