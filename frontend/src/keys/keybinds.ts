// Key combinations as text, the default table and the two resolvers. Pure: callers pass the
// current `keybinds` map, read at the moment of the key press.

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export type Keybinds = Record<string, string>;

/** Order matters: the resolvers walk it and the first match wins. */
export const DEFAULT_KEYBINDS = [
  ['toggleSidebar', 'ctrl+b'],
  ['togglePalette', 'ctrl+k'],
  ['openSettings', 'ctrl+,'],
  ['newLocal', 'ctrl+t'],
  ['closeTab', 'ctrl+w'],
  ['nextTab', 'ctrl+tab'],
  ['prevTab', 'ctrl+shift+tab'],
  ['splitRight', 'ctrl+shift+\\'],
  ['splitDown', 'ctrl+shift+d'],
  ['gotoWaiting', 'ctrl+shift+a'],
] as const;

export type KeyAction = (typeof DEFAULT_KEYBINDS)[number][0];

export const KEY_ACTIONS: readonly KeyAction[] = DEFAULT_KEYBINDS.map(([a]) => a);

export function defaultCombo(action: string): string | null {
  return DEFAULT_KEYBINDS.find(([a]) => a === action)?.[1] ?? null;
}

export function isKeyAction(name: string): name is KeyAction {
  return KEY_ACTIONS.includes(name as KeyAction);
}

/** Inside a terminal these name an action whatever the settings say. */
export const TERMINAL_ALIASES: Readonly<Record<string, KeyAction>> = {
  'ctrl+shift+b': 'toggleSidebar',
  'ctrl+shift+k': 'togglePalette',
  'ctrl+shift+t': 'newLocal',
  'ctrl+shift+w': 'closeTab',
};

/** Plain defaults a terminal keeps for the shell unless the user bound them explicitly. */
export const TERMINAL_PASSTHROUGH: readonly string[] = ['ctrl+b', 'ctrl+k', 'ctrl+w', 'ctrl+t'];

const MODIFIER_KEYS = new Set(['control', 'shift', 'alt', 'meta']);

const own = (map: Keybinds, key: string) => Object.prototype.hasOwnProperty.call(map, key);

/** "ctrl", "alt", "shift" in that order, then the key name; Meta counts as Ctrl. None for a lone modifier. */
export function comboFromEvent(e: KeyLike): string | null {
  let name = e.key.toLowerCase();
  if (MODIFIER_KEYS.has(name)) return null;
  if (name === ' ') name = 'space';
  else if (name === '|') name = '\\';
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey) parts.push('shift');
  parts.push(name);
  return parts.join('+');
}

const DISPLAY_PARTS: Record<string, string> = {
  ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift', pagedown: 'PgDn', pageup: 'PgUp', tab: 'Tab', space: 'Space',
};

export function formatCombo(combo: string): string {
  // A trailing "+" is the plus key itself, not a separator.
  const parts = combo.endsWith('++') ? [...combo.slice(0, -2).split('+'), '+'] : combo.split('+');
  return parts.map((p) => DISPLAY_PARTS[p] ?? (p.length === 1 ? p.toUpperCase() : p)).join('+');
}

/** Ctrl/Meta + 1..9 selects a tab; the physical top-row key wins over the layout's character. */
export function tabNumberFromEvent(e: KeyLike): number | null {
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return null;
  const m = /^Digit([1-9])$/.exec(e.code ?? '');
  if (m) return Number(m[1]);
  if (/^[1-9]$/.test(e.key)) return Number(e.key);
  return null;
}

/** The combination an action answers to: its entry ("" = none), else its default. */
export function effectiveCombo(action: string, keybinds: Keybinds | null | undefined): string {
  const map = keybinds ?? {};
  return own(map, action) ? map[action] : (defaultCombo(action) ?? '');
}

export function resolveWindowAction(e: KeyLike, keybinds: Keybinds | null | undefined): KeyAction | null {
  const c = comboFromEvent(e);
  if (c === null) return null;
  const map = keybinds ?? {};
  for (const [action] of DEFAULT_KEYBINDS) if (own(map, action) && map[action] === c) return action;
  for (const [action, combo] of DEFAULT_KEYBINDS) if (!own(map, action) && combo === c) return action;
  if ((e.ctrlKey || e.metaKey) && !e.altKey) {
    const k = e.key.toLowerCase();
    if (k === 'pagedown') return 'nextTab';
    if (k === 'pageup') return 'prevTab';
  }
  return null;
}

/** Any name the map binds may come back, even one that is not among the ten actions. */
export function resolveTerminalAction(e: KeyLike, keybinds: Keybinds | null | undefined): string | null {
  const c = comboFromEvent(e);
  if (c === null) return null;
  const map = keybinds ?? {};
  for (const [name, combo] of Object.entries(map)) if (combo === c) return name;
  if (own(TERMINAL_ALIASES, c)) return TERMINAL_ALIASES[c];
  const a = resolveWindowAction(e, map);
  if (a === null) return null;
  if (TERMINAL_PASSTHROUGH.includes(c) && map[a] !== c) return null;
  return a;
}
