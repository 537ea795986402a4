import type { Server } from '../bridge/records';
import { findPane, listPanes } from './layout';
import type { AgentState, Pane, Tab } from './types';

export interface TabInfo {
  panes: Pane[];
  active: Pane | null;
  kind: 'ssh' | 'local';
  status: Pane['status'];
  connected: boolean;
  agent: AgentState;
  dotClass: string;
  accent: string | null;
  pinKey: string | null;
  pinned: boolean;
}

export function tabAgentState(panes: readonly Pane[]): AgentState {
  if (panes.some((p) => p.agentState === 'stalled')) return 'stalled';
  if (panes.some((p) => p.agentState === 'waiting')) return 'waiting';
  if (panes.some((p) => p.agentState === 'working')) return 'working';
  return 'idle';
}

export function tabInfo(tab: Tab, servers: readonly Server[], pinnedServers: readonly string[] = []): TabInfo {
  const panes = listPanes(tab.layout);
  const active = findPane(tab.layout, tab.activePaneId);
  const connected = panes.some((p) => p.status === 'connected');
  const agent = tabAgentState(panes);
  const status = active?.status ?? 'connecting';
  const accentSrc = active ?? panes[0];
  const accent = servers.find((s) => s.id === accentSrc?.serverId)?.color ?? null;
  const first = panes[0];
  let pinKey: string | null = null;
  if (first?.kind === 'local') pinKey = 'local';
  else if (first?.serverId && servers.some((s) => s.id === first.serverId)) pinKey = first.serverId;
  return {
    panes,
    active,
    kind: active?.kind ?? 'local',
    status,
    connected,
    agent,
    dotClass: connected ? `agent-${agent}` : status,
    accent: accent || null,
    pinKey,
    pinned: pinKey !== null && pinnedServers.includes(pinKey),
  };
}

function countConnected(tabs: readonly Tab[], states: readonly AgentState[]): number {
  let n = 0;
  for (const t of tabs) {
    for (const p of listPanes(t.layout)) {
      if (p.status === 'connected' && p.agentState && states.includes(p.agentState)) n++;
    }
  }
  return n;
}

/** Panes whose agent waits for the user or has stalled: the taskbar badge count. */
export const attentionCount = (tabs: readonly Tab[]) => countConnected(tabs, ['waiting', 'stalled']);

export const workingCount = (tabs: readonly Tab[]) => countConnected(tabs, ['working']);

export function windowTitle(tabs: readonly Tab[], activeTabId: string | null): string {
  const tab = tabs.find((t) => t.id === activeTabId);
  return tab ? `${tab.title} \u2014 Quorlane` : 'Quorlane';
}
