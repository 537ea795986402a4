// What the window's and the terminals' key handlers use: the resolvers and the text-field test.
// Running a resolved action is the store's (store/keyActions.ts).
export type { KeyLike, KeyAction } from './keybinds';
export { resolveTerminalAction, resolveWindowAction, tabNumberFromEvent } from './keybinds';

export type WindowAction = string;

export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return true;
  return target.isContentEditable;
}
