// The rules of the settings controls that are more than "set this key".
import type { Settings } from '../bridge/records';

// The record stores whole minutes as an unsigned 32-bit number; anything else fails every later save.
const MINUTES_MAX = 0xffffffff;

/** What a minutes field stores: 0 when empty, not a number or negative; otherwise a whole number. */
export function minutesFromField(text: string): number {
  const n = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(n) || n <= 0) return 0;
  return Math.min(MINUTES_MAX, Math.round(n));
}

export type StartupMode = 'restore' | 'pinned' | 'none';

export function shownStartupMode(s: Pick<Settings, 'startupMode' | 'restoreSessions'>): StartupMode | string {
  if (s.startupMode) return s.startupMode;
  return s.restoreSessions === false ? 'none' : 'pinned';
}

export function startupChoice(mode: StartupMode): Pick<Settings, 'startupMode' | 'restoreSessions'> {
  return { startupMode: mode, restoreSessions: mode === 'restore' };
}

export const WINDOW_START = { left: 120, top: 90 };

/** The settings window may leave 260 px past the left edge and never goes above the top or below 44 px from the bottom. */
export function clampWindowPos(left: number, top: number, viewW: number, viewH: number): { left: number; top: number } {
  return {
    left: Math.min(Math.max(left, -260), viewW - 80),
    top: Math.min(Math.max(top, 0), viewH - 44),
  };
}

export interface PinnedServer {
  id: string;
  name?: string;
  host?: string;
  path?: string | null;
}

export function pinnedName(entry: string, servers: readonly PinnedServer[], localLabel: string): string {
  if (entry === 'local') return localLabel;
  const s = servers.find((x) => x.id === entry);
  return (s && (s.name || s.host || s.path)) || entry;
}
