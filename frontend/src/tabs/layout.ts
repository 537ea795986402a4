// Pure operations on a tab's split tree. Each returns a new tree and keeps untouched subtrees.
import type { Server } from '../bridge/records';
import type { LayoutNode, Pane, SplitNode } from './types';

export const SPLIT_GAP = 0.35;

let tabCounter = 0;
let paneCounter = 0;
let splitCounter = 0;
export const newTabId = () => `tab-${++tabCounter}`;
export const newPaneId = () => `pane-${++paneCounter}`;
export const newSplitId = () => `split-${++splitCounter}`;

export function listPanes(node: LayoutNode | null): Pane[] {
  if (!node) return [];
  if (node.type === 'pane') return [node.pane];
  return [...listPanes(node.a), ...listPanes(node.b)];
}

export function findPane(node: LayoutNode | null, paneId: string): Pane | null {
  if (!node) return null;
  if (node.type === 'pane') return node.pane.id === paneId ? node.pane : null;
  return findPane(node.a, paneId) ?? findPane(node.b, paneId);
}

export function updatePane(node: LayoutNode, paneId: string, patch: Partial<Pane>): LayoutNode {
  if (node.type === 'pane') return node.pane.id === paneId ? { type: 'pane', pane: { ...node.pane, ...patch } } : node;
  const a = updatePane(node.a, paneId, patch);
  const b = updatePane(node.b, paneId, patch);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function splitPane(node: LayoutNode, paneId: string, newPane: Pane, dir: 'row' | 'col', splitId: string): LayoutNode {
  if (node.type === 'pane') {
    if (node.pane.id !== paneId) return node;
    return { type: 'split', id: splitId, dir, ratio: 0.5, a: node, b: { type: 'pane', pane: newPane } };
  }
  const a = splitPane(node.a, paneId, newPane, dir, splitId);
  const b = a === node.a ? splitPane(node.b, paneId, newPane, dir, splitId) : node.b;
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function removePane(node: LayoutNode | null, paneId: string): LayoutNode | null {
  if (!node) return null;
  if (node.type === 'pane') return node.pane.id === paneId ? null : node;
  const a = removePane(node.a, paneId);
  const b = removePane(node.b, paneId);
  if (a === node.a && b === node.b) return node;
  if (!a) return b;
  if (!b) return a;
  return { ...node, a, b };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function setSplitRatioIn(node: LayoutNode, splitId: string, ratio: number): LayoutNode {
  if (node.type === 'pane') return node;
  if (node.id === splitId) return { ...node, ratio: clamp(ratio, 0.1, 0.9) };
  const a = setSplitRatioIn(node.a, splitId, ratio);
  const b = setSplitRatioIn(node.b, splitId, ratio);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function firstPane(node: LayoutNode | null): Pane | null {
  return listPanes(node)[0] ?? null;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface DividerGeometry {
  splitId: string;
  dir: 'row' | 'col';
  ratio: number;
  container: Rect;
  line: Rect;
}

export interface LayoutGeometry {
  panes: { pane: Pane; rect: Rect }[];
  dividers: DividerGeometry[];
}

/** Rectangles of every pane and divider, in percent of the tab's area. */
export function layoutGeometry(node: LayoutNode, rect: Rect = { left: 0, top: 0, width: 100, height: 100 }): LayoutGeometry {
  const out: LayoutGeometry = { panes: [], dividers: [] };
  const walk = (n: LayoutNode, r: Rect) => {
    if (n.type === 'pane') {
      out.panes.push({ pane: n.pane, rect: r });
      return;
    }
    const k = clamp(n.ratio, 0.05, 0.95);
    const { left: L, top: T, width: W, height: H } = r;
    if (n.dir === 'row') {
      walk(n.a, { left: L, top: T, width: W * k - (W * SPLIT_GAP) / 100, height: H });
      walk(n.b, { left: L + W * k + (W * SPLIT_GAP) / 100, top: T, width: W * (1 - k) - (W * SPLIT_GAP) / 100, height: H });
      out.dividers.push({ splitId: n.id, dir: n.dir, ratio: n.ratio, container: r, line: { left: L + W * k, top: T, width: 0, height: H } });
    } else {
      walk(n.a, { left: L, top: T, width: W, height: H * k - (H * SPLIT_GAP) / 100 });
      walk(n.b, { left: L, top: T + H * k + (H * SPLIT_GAP) / 100, width: W, height: H * (1 - k) - (H * SPLIT_GAP) / 100 });
      out.dividers.push({ splitId: n.id, dir: n.dir, ratio: n.ratio, container: r, line: { left: L, top: T + H * k, width: W, height: 0 } });
    }
  };
  walk(node, rect);
  return out;
}

export function newSshPane(server: Server): Pane {
  return {
    id: newPaneId(),
    kind: 'ssh',
    serverId: server.id,
    host: server.host,
    user: server.user,
    title: server.name || server.host,
    status: 'connecting',
  };
}

export interface LocalOptions {
  cwd?: string;
  startup?: string;
  serverId?: string;
}

export function newLocalPane(title: string, options: LocalOptions = {}): Pane {
  const pane: Pane = { id: newPaneId(), kind: 'local', title, status: 'connecting' };
  if (options.serverId !== undefined) pane.serverId = options.serverId;
  if (options.cwd !== undefined) pane.launchCwd = options.cwd;
  if (options.startup !== undefined) pane.launchStartup = options.startup;
  return pane;
}

export function folderTitle(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  const parts = trimmed.split(/[/\\]/);
  const last = parts[parts.length - 1];
  return last ? last : trimmed;
}

export function isSplit(node: LayoutNode): node is SplitNode {
  return node.type === 'split';
}
