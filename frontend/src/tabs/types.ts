import type { Server } from '../bridge/records';

export type PaneStatus = 'connecting' | 'connected' | 'closed' | 'error';
export type AgentState = 'working' | 'waiting' | 'stalled' | 'idle';

export interface Pane {
  id: string;
  kind: 'ssh' | 'local';
  serverId?: string;
  host?: string;
  user?: string;
  title: string;
  status: PaneStatus;
  adhoc?: Server;
  /** Typed in the password prompt; held in memory only. */
  password?: string;
  launchCwd?: string;
  launchStartup?: string;
  sessionId?: string;
  cols?: number;
  rows?: number;
  cwd?: string;
  agentState?: AgentState;
  error?: string;
}

export interface PaneLeaf {
  type: 'pane';
  pane: Pane;
}

export interface SplitNode {
  type: 'split';
  id: string;
  dir: 'row' | 'col';
  ratio: number;
  a: LayoutNode;
  b: LayoutNode;
}

export type LayoutNode = PaneLeaf | SplitNode;

export interface Tab {
  id: string;
  title: string;
  layout: LayoutNode;
  activePaneId: string;
}
