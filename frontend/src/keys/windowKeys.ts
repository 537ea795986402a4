// What the window's and the terminals' key handlers use: the resolvers, and running an action.
import { useAppStore } from '../store/appStore';
import type { KeyAction } from './keybinds';

export type { KeyLike, KeyAction } from './keybinds';
export { resolveTerminalAction, resolveWindowAction, tabNumberFromEvent } from './keybinds';

export type WindowAction = string;

export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return true;
  return target.isContentEditable;
}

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
