// The start-up restore of the tabs: the pinned entries, or the tabs the last run saved.
import { api } from '../bridge/api';
import type { Server } from '../bridge/records';
import { firstPane, newTabId } from '../tabs/layout';
import type { Tab } from '../tabs/types';
import { loadSavedTabs, rebuildLayout, type RestoreMode } from '../tabs/persistence';
import type { SliceContext } from './slice';

async function hasSecretOrAssume(serverId: string): Promise<boolean> {
  try {
    return await api.hasSecret(serverId);
  } catch {
    return true;
  }
}

/** A password server without a stored secret is opened through the password prompt. */
export const needsPasswordPrompt = async (server: Server) => server.auth === 'password' && !(await hasSecretOrAssume(server.id));

export function createRestore({ set, get }: Pick<SliceContext, 'set' | 'get'>) {
  const openSavedServer = async (server: Server, title?: string) => {
    if (await needsPasswordPrompt(server)) {
      get().queuePasswordPrompt(server);
      return;
    }
    const id = get().openSshTab(server);
    if (title) get().renameTab(id, title);
  };

  const restorePinned = async () => {
    for (const id of get().settings?.pinnedServers ?? []) {
      if (id === 'local') {
        get().openLocalTab();
        continue;
      }
      const entry = get().servers.find((s) => s.id === id);
      if (!entry) continue;
      if (entry.kind === 'local') get().openLocalServerTab(entry);
      else await openSavedServer(entry);
    }
  };

  const restoreSaved = async () => {
    for (const saved of loadSavedTabs()) {
      const servers = get().servers;
      if (saved.layout) {
        const layout = rebuildLayout(saved.layout, servers);
        if (!layout) continue;
        const first = firstPane(layout)!;
        if (first.kind === 'ssh') {
          const server = servers.find((s) => s.id === first.serverId);
          if (server && (await needsPasswordPrompt(server))) {
            get().queuePasswordPrompt(server);
            continue;
          }
        }
        const tab: Tab = { id: newTabId(), title: String(saved.title ?? first.title), layout, activePaneId: first.id };
        set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }));
      } else if (saved.kind === 'ssh') {
        const server = servers.find((s) => s.id === saved.serverId);
        if (server) await openSavedServer(server, saved.title);
      } else {
        const entry = servers.find((s) => s.kind === 'local' && s.id === saved.serverId);
        if (entry) get().openLocalTab(entry.name || 'Local', { cwd: saved.cwd || entry.path || undefined, serverId: entry.id });
        else get().openLocalTab(saved.title, { cwd: saved.cwd || undefined });
      }
    }
  };

  return (mode: RestoreMode) => (mode === 'pinned' ? restorePinned() : restoreSaved());
}
