// The window's key actions run through the store: what a resolved key press does.
import type { KeyAction, WindowAction } from '../keys/windowKeys';
import { useAppStore } from './appStore';

const RUN: Record<KeyAction, () => void> = {
  toggleSidebar: () => useAppStore.getState().toggleSidebar(),
  togglePalette: () => useAppStore.getState().togglePalette(),
  openSettings: () => useAppStore.getState().toggleSettings(true),
  newLocal: () => void useAppStore.getState().openLocalTab(),
  closeTab: () => useAppStore.getState().closeActivePane(),
  nextTab: () => useAppStore.getState().nextTab(),
  prevTab: () => useAppStore.getState().prevTab(),
  splitRight: () => useAppStore.getState().splitActive('row'),
  splitDown: () => useAppStore.getState().splitActive('col'),
  gotoWaiting: () => useAppStore.getState().gotoWaitingPane(),
};

/** Runs one of the ten actions through the store; any other name does nothing. */
export function runKeyAction(action: WindowAction): void {
  if (Object.prototype.hasOwnProperty.call(RUN, action)) RUN[action as KeyAction]();
}
