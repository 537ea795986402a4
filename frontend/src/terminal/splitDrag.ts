// Dragging a divider: the tree drawn during a drag and the ratio a pointer position gives.
import type { DividerGeometry, Rect } from '../tabs/layout';
import type { LayoutNode } from '../tabs/types';

/** A copy of the tree in which one split has the ratio (not clamped); pane leaves are reused. */
export function withSplitRatio(node: LayoutNode, splitId: string, ratio: number): LayoutNode {
  if (node.type === 'pane') return node;
  if (node.id === splitId) return { ...node, ratio };
  const a = withSplitRatio(node.a, splitId, ratio);
  const b = withSplitRatio(node.b, splitId, ratio);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

/**
 * The ratio for a pointer at (x, y) on screen over a container box, taken relative to the
 * divider's own container rectangle (percent), clamped to 0.1..0.9; null when it has no extent.
 */
export function dragRatio(divider: Pick<DividerGeometry, 'dir' | 'container'>, box: Rect, x: number, y: number): number | null {
  const c = divider.container;
  const [p, d] =
    divider.dir === 'row'
      ? [((x - box.left) / box.width) * 100 - c.left, c.width]
      : [((y - box.top) / box.height) * 100 - c.top, c.height];
  if (!(d > 0) || !Number.isFinite(p)) return null;
  return Math.min(0.9, Math.max(0.1, p / d));
}
