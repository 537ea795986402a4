import { THEMES } from './themeData';
import type { Theme } from './types';
import { storageGet, storageSet } from '../ui/storage';

export { THEMES };
export type { Theme };

export const DEFAULT_THEME_ID = 'midnight';
const THEME_KEY = 'quorlane.theme';
const BG_KEY = 'quorlane.bg';

export function findTheme(id: string | null | undefined): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

export function loadThemeId(): string {
  const id = storageGet(THEME_KEY);
  return id !== null && THEMES.some((t) => t.id === id) ? id : DEFAULT_THEME_ID;
}

export function saveThemeId(id: string): void {
  storageSet(THEME_KEY, id);
}

export function loadStoredBackground(): string | null {
  return storageGet(BG_KEY);
}

export function colorLuminance(color: string): number {
  const m = /^#?([0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return 0.5;
  const n = parseInt(m[1], 16);
  const r = (n >> 16) & 0xff;
  const g = (n >> 8) & 0xff;
  const b = n & 0xff;
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255;
}

/** The two variables no theme defines, derived from the theme. */
export function derivedVariables(theme: Theme): { warn: string; onAccent: string } {
  const warn = theme.ui['--warn'] ?? (theme.dark ? '#e0af68' : '#8a5a00');
  const accent = theme.ui['--accent'] ?? '#7aa2f7';
  const onAccent = theme.ui['--on-accent'] ?? (colorLuminance(accent) > 0.55 ? '#0a0d13' : '#ffffff');
  return { warn, onAccent };
}

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  // CSSOM writes, not style attributes: the page's policy refuses inline style attributes.
  for (const [name, value] of Object.entries(theme.ui)) root.style.setProperty(name, value);
  const { warn, onAccent } = derivedVariables(theme);
  root.style.setProperty('--warn', warn);
  root.style.setProperty('--on-accent', onAccent);
  const bg = theme.ui['--bg'];
  if (bg) storageSet(BG_KEY, bg);
}
