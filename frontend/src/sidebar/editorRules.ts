// The server editor's rules: templates, presets, the save checks and the small field computations.
import type { Forward, Server } from '../bridge/records';

export const COLOR_PALETTE = ['#ef4444', '#f97316', '#eab308', '#22c55e', '#06b6d4', '#3b82f6', '#a855f7', '#ec4899'];

export interface StartupPreset {
  cmd: string;
  label: string;
  help: string;
  sshOnly?: boolean;
  localOnly?: boolean;
}

export const STARTUP_PRESETS: StartupPreset[] = [
  { cmd: 'claude', label: 'preset.claudeT', help: 'preset.claudeH' },
  { cmd: 'claude --continue', label: 'preset.claudeContT', help: 'preset.claudeContH' },
  { cmd: 'tmux new -A -s main claude', label: 'preset.tmuxClaudeT', help: 'preset.tmuxClaudeH', sshOnly: true },
  { cmd: 'tmux new -A -s main', label: 'preset.tmuxT', help: 'preset.tmuxH', sshOnly: true },
  { cmd: 'tmux new -A -s mywork -c ~/myproject', label: 'preset.tmuxDirT', help: 'preset.tmuxDirH', sshOnly: true },
  { cmd: 'tmux new -A -s mywork -c ~/myproject claude', label: 'preset.tmuxDirClaudeT', help: 'preset.tmuxDirClaudeH', sshOnly: true },
  { cmd: 'codex', label: 'preset.codexT', help: 'preset.codexH' },
  { cmd: 'gemini', label: 'preset.geminiT', help: 'preset.geminiH' },
  { cmd: 'aider', label: 'preset.aiderT', help: 'preset.aiderH' },
  { cmd: 'htop', label: 'preset.htopT', help: 'preset.htopH', sshOnly: true },
];

export const presetsFor = (kind: Server['kind']) =>
  STARTUP_PRESETS.filter((p) => (kind === 'local' ? !p.sshOnly : !p.localOnly));

export { newLocalTemplate, newServerTemplate } from '../store/defaults';

/** The last component of a path; a root keeps itself without its trailing separators. */
export function pathBaseName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  const parts = trimmed.split(/[/\\]/);
  const last = parts[parts.length - 1];
  return last ? last : trimmed;
}

export function hasAdvancedSettings(s: Server): boolean {
  return (
    !!s.cwd || !!s.startup || (s.forwards?.length ?? 0) > 0 || !!s.jump || (!!s.term && s.term !== 'xterm-256color')
  );
}

/** The port field: the number typed, or 22 when it is empty, zero or not a number. */
export function portFromField(text: string): number {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) || n === 0 ? 22 : n;
}

/** A forward's port field: the number typed, or 0. */
export function forwardPortFromField(text: string): number {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) ? 0 : n;
}

export type SaveCheck = { ok: true; record: Server } | { ok: false; warning: string };

/** The checks and defaults of Save: a warning key, or the record to send. */
export function prepareForSave(s: Server): SaveCheck {
  if (s.kind === 'local') {
    if (!s.path) return { ok: false, warning: 'server.requireFolder' };
  } else if (!s.host || !s.user) {
    return { ok: false, warning: 'server.requireHostUser' };
  }
  const record: Server = { ...s };
  if (s.kind === 'local') {
    if (!s.name && s.path) record.name = pathBaseName(s.path);
  } else if (!s.name?.trim() && s.host) {
    record.name = s.host;
  }
  record.forwards = (s.forwards ?? []).filter(
    (f: Forward) => f.localPort > 0 && f.remotePort > 0 && (f.remoteHost ?? '').trim() !== '',
  );
  return { ok: true, record };
}

/** Stored group names first, then the names only entries use, each once. */
export function knownGroups(folders: string[], servers: Server[]): string[] {
  const out = [...folders];
  for (const s of servers) if (s.folder && !out.includes(s.folder)) out.push(s.folder);
  return out;
}

/** Saved SSH entries a server may jump through: never itself, local entries or unsaved ones. */
export function jumpCandidates(servers: Server[], editingId: string): Server[] {
  return servers.filter((s) => s.id && s.id !== editingId && s.kind !== 'local');
}

export const jumpLabel = (s: Server) => `${s.name || s.host} (${s.user}@${s.host})`;

export interface MenuPlacement {
  down: boolean;
  maxHeight: number;
  top?: number;
  bottom?: number;
  left: number;
  width: number;
}

/** Where the preset menu opens: downward when there is room for it, else upward; window coordinates. */
export function placePresetMenu(row: { top: number; bottom: number; left: number; width: number }, windowHeight: number): MenuPlacement {
  const below = windowHeight - row.bottom - 8;
  const above = row.top - 8;
  const down = below >= 280 || below >= above;
  const maxHeight = Math.min(320, Math.max(120, down ? below : above));
  return down
    ? { down, maxHeight, top: row.bottom + 4, left: row.left, width: row.width }
    : { down, maxHeight, bottom: windowHeight - row.top + 4, left: row.left, width: row.width };
}
