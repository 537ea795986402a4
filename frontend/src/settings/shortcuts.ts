// The shortcut editor's rows and what one key press does while an action is being captured.
import { comboFromEvent, DEFAULT_KEYBINDS, effectiveCombo, type KeyAction, type KeyLike, type Keybinds } from '../keys/keybinds';

export const SHORTCUT_ROWS: readonly { action: KeyAction; label: string }[] = [
  { action: 'togglePalette', label: 'sc.palette' },
  { action: 'openSettings', label: 'sc.settings' },
  { action: 'newLocal', label: 'sc.newLocal' },
  { action: 'closeTab', label: 'sc.closeTab' },
  { action: 'nextTab', label: 'sc.nextTab' },
  { action: 'prevTab', label: 'sc.prevTab' },
  { action: 'toggleSidebar', label: 'sc.sidebar' },
  { action: 'splitRight', label: 'sc.splitRight' },
  { action: 'splitDown', label: 'sc.splitDown' },
  { action: 'gotoWaiting', label: 'sc.gotoWaiting' },
];

export const FIXED_SHORTCUT_ROWS: readonly { keys: string; label: string }[] = [
  { keys: 'Ctrl+1…9', label: 'sc.gotoTab' },
  { keys: 'Ctrl+F', label: 'sc.find' },
  { keys: 'Ctrl+Shift+C / V', label: 'sc.copyPaste' },
  { keys: 'Ctrl+= / - / 0', label: 'sc.zoom' },
  { keys: 'Ctrl+Shift+B / K / T / W', label: 'sc.termAliases' },
];

export type CaptureStep =
  | { kind: 'listen' }
  | { kind: 'cancel' }
  | { kind: 'reserved' }
  | { kind: 'assign'; keybinds: Keybinds; combo: string; moved: boolean };

/** One key press while `action` is captured; the caller swallows every press. */
export function captureStep(action: KeyAction, e: KeyLike, keybinds: Keybinds | null | undefined): CaptureStep {
  if (e.key === 'Escape') return { kind: 'cancel' };
  const c = comboFromEvent(e);
  if (c === null) return { kind: 'listen' };
  if (!(e.ctrlKey || e.metaKey) && !e.altKey) return { kind: 'listen' };
  if (!e.shiftKey && !e.altKey && /^ctrl\+[1-9]$/.test(c)) return { kind: 'reserved' };
  const next: Keybinds = { ...(keybinds ?? {}) };
  let moved = false;
  for (const [other] of DEFAULT_KEYBINDS) {
    if (other === action || effectiveCombo(other, keybinds) !== c) continue;
    next[other] = '';
    moved = true;
  }
  next[action] = c;
  return { kind: 'assign', keybinds: next, combo: c, moved };
}

export type KeyCapView = { cls: '' | 'custom' | 'unbound' | 'listening'; combo: string | null };

/** How a row's key cap looks: listening, unbound, changed from the default, or the default. */
export function keyCap(action: KeyAction, keybinds: Keybinds | null | undefined, capturing: boolean): KeyCapView {
  if (capturing) return { cls: 'listening', combo: null };
  const map = keybinds ?? {};
  if (Object.prototype.hasOwnProperty.call(map, action)) {
    return map[action] === '' ? { cls: 'unbound', combo: null } : { cls: 'custom', combo: map[action] };
  }
  return { cls: '', combo: effectiveCombo(action, map) };
}

/** Reset takes the entry away, so the default applies again. */
export function withoutBinding(keybinds: Keybinds | null | undefined, action: string): Keybinds {
  const next = { ...(keybinds ?? {}) };
  delete next[action];
  return next;
}
