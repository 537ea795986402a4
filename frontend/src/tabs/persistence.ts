// The saved form of the open tabs under "quorlane.tabs", and the start-up restore.
import type { Server, Settings } from '../bridge/records';
import type { LayoutNode, Pane, Tab } from './types';
import { firstPane, newLocalPane, newSplitId, newSshPane } from './layout';
import { storageGet, storageSet } from '../ui/storage';

const TABS_KEY = 'quorlane.tabs';

export type SavedLayout =
  | { type: 'pane'; kind: 'ssh' | 'local'; serverId?: string; cwd?: string; startup?: string }
  | { type: 'split'; dir: 'row' | 'col'; ratio: number; a: SavedLayout; b: SavedLayout };

export interface SavedTab {
  title?: string;
  layout?: SavedLayout;
  // Older single-pane form.
  kind?: string;
  serverId?: string;
  cwd?: string;
}

export function serializeLayout(node: LayoutNode): SavedLayout {
  if (node.type === 'split') {
    return { type: 'split', dir: node.dir, ratio: node.ratio, a: serializeLayout(node.a), b: serializeLayout(node.b) };
  }
  const p = node.pane;
  const out: SavedLayout = { type: 'pane', kind: p.kind };
  if (p.serverId) out.serverId = p.serverId;
  const cwd = p.cwd || p.launchCwd;
  if (cwd) out.cwd = cwd;
  if (p.launchStartup) out.startup = p.launchStartup;
  return out;
}

let lastWritten = '';

export function saveTabs(tabs: readonly Tab[]): void {
  try {
    const text = JSON.stringify(tabs.map((t) => ({ title: t.title, layout: serializeLayout(t.layout) })));
    if (text === lastWritten) return;
    lastWritten = text;
    storageSet(TABS_KEY, text);
  } catch {
    /* ignored */
  }
}

/** Test hook: forget what this page wrote. */
export function resetSavedTabsMemory(): void {
  lastWritten = '';
}

export function loadSavedTabs(): SavedTab[] {
  const text = storageGet(TABS_KEY);
  if (!text) return [];
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : [];
  } catch {
    return [];
  }
}

export type RestoreMode = 'none' | 'pinned' | string;

export function restoreMode(settings: Settings | null): RestoreMode {
  if (settings?.startupMode) return settings.startupMode;
  if (settings && settings.restoreSessions === false) return 'none';
  return 'pinned';
}

/** Rebuilds a saved tree against the current servers; null when no pane survives. */
export function rebuildLayout(saved: SavedLayout | undefined, servers: readonly Server[]): LayoutNode | null {
  if (!saved || typeof saved !== 'object') return null;
  if (saved.type === 'split') {
    const a = rebuildLayout(saved.a, servers);
    const b = rebuildLayout(saved.b, servers);
    if (a && b) {
      const dir = saved.dir === 'col' ? 'col' : 'row';
      const ratio = typeof saved.ratio === 'number' && Number.isFinite(saved.ratio) ? saved.ratio : 0.5;
      return { type: 'split', id: newSplitId(), dir, ratio, a, b };
    }
    return a ?? b;
  }
  if (saved.type !== 'pane') return null;
  let pane: Pane;
  if (saved.kind === 'ssh') {
    const server = servers.find((s) => s.id === saved.serverId);
    if (!server) return null;
    pane = newSshPane(server);
  } else {
    const entry = saved.serverId ? servers.find((s) => s.kind === 'local' && s.id === saved.serverId) : undefined;
    if (entry) {
      const cwd = saved.cwd || entry.path || undefined;
      pane = newLocalPane(entry.name || 'Local', { cwd, serverId: entry.id });
    } else {
      pane = newLocalPane('Local', { cwd: saved.cwd || undefined });
    }
  }
  return { type: 'pane', pane };
}

export { firstPane };
