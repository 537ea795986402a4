// Window-wide key helpers. Rebindable actions resolve through resolveWindowAction.

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** Ctrl/Meta + 1..9 selects a tab; the physical top-row key wins over the layout's character. */
export function tabNumberFromEvent(e: KeyLike): number | null {
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return null;
  const m = /^Digit([1-9])$/.exec(e.code ?? '');
  if (m) return Number(m[1]);
  if (/^[1-9]$/.test(e.key)) return Number(e.key);
  return null;
}

export type WindowAction = string;

/**
 * The action a key combination is bound to. Key bindings are not built yet, so nothing resolves;
 * the key-binding module replaces this.
 */
export function resolveWindowAction(_e: KeyLike, _keybinds: Record<string, string> | undefined): WindowAction | null {
  return null;
}

export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return true;
  return target.isContentEditable;
}
