// The palette's one list: actions, then snippets, servers and themes, in this order.
import type { Server, Snippet } from '../bridge/records';
import type { Theme } from '../themes/types';

export interface PaletteEntry {
  id: string;
  label: string;
  hint?: string;
  group: string;
  run: () => void;
}

export interface PaletteActions {
  newLocal(): void;
  addServer(): void;
  openSettings(): void;
  splitRight(): void;
  splitDown(): void;
  toggleBroadcast(): void;
  copyDetectionLog(): void;
  toggleSidebar(): void;
  gotoWaiting(): void;
  saveTranscript(): void;
  sendSnippet(snippet: Snippet): void;
  connect(server: Server): void;
  setTheme(id: string): void;
}

export type Translate = (key: string, values?: Record<string, string | number>) => string;

const SNIPPET_HINT_CHARS = 40;

/** The body itself up to 40 characters, else its first 40 and an ellipsis. */
export function snippetHint(body: string): string {
  const chars = Array.from(body);
  return chars.length <= SNIPPET_HINT_CHARS ? body : chars.slice(0, SNIPPET_HINT_CHARS).join('') + '\u2026';
}

export function serverLabelName(s: Server): string {
  return s.name || s.host || s.path || '';
}

export function serverHint(s: Server): string {
  return s.kind === 'local' ? (s.path ?? '') : `${s.user}@${s.host}`;
}

export function buildEntries(
  t: Translate,
  a: PaletteActions,
  snippets: readonly Snippet[],
  servers: readonly Server[],
  themes: readonly Theme[],
): PaletteEntry[] {
  const actions = t('palette.groupActions');
  const out: PaletteEntry[] = [
    { id: 'new-local', label: t('palette.newLocal'), hint: 'Ctrl+T', group: actions, run: a.newLocal },
    { id: 'new-server', label: t('palette.addServer'), group: actions, run: a.addServer },
    { id: 'open-settings', label: t('palette.settings'), hint: 'Ctrl+,', group: actions, run: a.openSettings },
    { id: 'split-right', label: t('palette.splitRight'), hint: 'Ctrl+Shift+\\', group: actions, run: a.splitRight },
    { id: 'split-down', label: t('palette.splitDown'), hint: 'Ctrl+Shift+D', group: actions, run: a.splitDown },
    { id: 'broadcast', label: t('palette.broadcast'), group: actions, run: a.toggleBroadcast },
    { id: 'agent-log', label: t('palette.agentLog'), group: actions, run: a.copyDetectionLog },
    { id: 'toggle-sidebar', label: t('palette.toggleSidebar'), hint: 'Ctrl+B', group: actions, run: a.toggleSidebar },
    { id: 'goto-waiting', label: t('palette.gotoWaiting'), hint: 'Ctrl+Shift+A', group: actions, run: a.gotoWaiting },
    { id: 'save-transcript', label: t('palette.saveTranscript'), group: actions, run: a.saveTranscript },
  ];
  const snipGroup = t('palette.groupSnippets');
  for (const s of snippets) {
    out.push({ id: `snip-${s.id}`, label: s.name, hint: snippetHint(s.body), group: snipGroup, run: () => a.sendSnippet(s) });
  }
  const srvGroup = t('palette.groupServers');
  for (const s of servers) {
    out.push({
      id: `srv-${s.id}`,
      label: t('palette.connect', { name: serverLabelName(s) }),
      hint: serverHint(s),
      group: srvGroup,
      run: () => a.connect(s),
    });
  }
  const themeGroup = t('palette.groupThemes');
  for (const th of themes) {
    out.push({ id: `theme-${th.id}`, label: t('palette.theme', { name: th.name }), group: themeGroup, run: () => a.setTheme(th.id) });
  }
  return out;
}
