import { describe, expect, it } from 'vitest';
import {
  findPane, firstPane, folderTitle, layoutGeometry, listPanes, removePane, setSplitRatioIn, splitPane, updatePane,
} from '../../src/tabs/layout';
import { reorder } from '../../src/tabs/reorder';
import type { LayoutNode, Pane } from '../../src/tabs/types';

const pane = (id: string): Pane => ({ id, kind: 'local', title: id, status: 'connecting' });
const leaf = (id: string): LayoutNode => ({ type: 'pane', pane: pane(id) });

describe('layout tree', () => {
  it('splits, lists depth first, updates and removes while keeping untouched subtrees', () => {
    let t = splitPane(leaf('p1'), 'p1', pane('p2'), 'row', 's1');
    t = splitPane(t, 'p1', pane('p3'), 'col', 's2');
    expect(listPanes(t).map((p) => p.id)).toEqual(['p1', 'p3', 'p2']);
    expect(t.type === 'split' && t.ratio).toBe(0.5);
    const right = t.type === 'split' ? t.b : null;
    const u = updatePane(t, 'p3', { cwd: '/tmp' });
    expect(findPane(u, 'p3')?.cwd).toBe('/tmp');
    expect(u.type === 'split' && u.b).toBe(right);
    expect(updatePane(t, 'nope', { cwd: 'x' })).toBe(t);
    const r = removePane(t, 'p1')!;
    expect(listPanes(r).map((p) => p.id)).toEqual(['p3', 'p2']);
    expect(r.type === 'split' && r.a.type).toBe('pane'); // s2 collapsed into its remaining child
    expect(removePane(removePane(r, 'p3'), 'p2')).toBeNull();
    expect(firstPane(r)?.id).toBe('p3');
  });

  it.each([[0.02, 0.1], [0.95, 0.9], [0.3, 0.3]])('setSplitRatioIn clamps %s to %s', (ratio, want) => {
    const t = splitPane(leaf('p1'), 'p1', pane('p2'), 'row', 's1');
    const r = setSplitRatioIn(t, 's1', ratio);
    expect(r.type === 'split' && r.ratio).toBe(want);
  });

  it('computes the worked geometry of a row split', () => {
    const g = layoutGeometry(splitPane(leaf('p1'), 'p1', pane('p2'), 'row', 's1'));
    expect(g.panes[0].rect.left).toBe(0);
    expect(g.panes[0].rect.width).toBeCloseTo(49.65, 10);
    expect(g.panes[1].rect.left).toBeCloseTo(50.35, 10);
    expect(g.panes[1].rect.width).toBeCloseTo(49.65, 10);
    expect(g.dividers).toEqual([
      { splitId: 's1', dir: 'row', ratio: 0.5, container: { left: 0, top: 0, width: 100, height: 100 }, line: { left: 50, top: 0, width: 0, height: 100 } },
    ]);
  });

  it('draws a stored ratio of 0.02 as 0.05 and nests column splits inside the container', () => {
    const t: LayoutNode = {
      type: 'split', id: 's1', dir: 'row', ratio: 0.02, a: leaf('p1'),
      b: { type: 'split', id: 's2', dir: 'col', ratio: 0.5, a: leaf('p2'), b: leaf('p3') },
    };
    const g = layoutGeometry(t);
    expect(g.panes[0].rect.width).toBeCloseTo(5 - 0.35, 10);
    const inner = g.dividers.find((d) => d.splitId === 's2')!;
    expect(inner.container.left).toBeCloseTo(5.35, 10);
    expect(inner.line.top).toBe(50);
    expect(g.panes[1].rect.height).toBeCloseTo(49.65, 10);
    expect(g.dividers.find((d) => d.splitId === 's1')!.ratio).toBe(0.02);
    expect(g.dividers.map((d) => d.splitId)).toEqual(['s2', 's1']);
  });

  it.each([
    ['C:\\Users\\me\\', 'me'], ['D:\\', 'D:'], ['/home/me/project', 'project'], ['/home/me//', 'me'], ['/', ''], ['rel', 'rel'],
  ])('folderTitle(%j) = %j', (path, want) => {
    expect(folderTitle(path)).toBe(want);
  });
});

describe('reorder', () => {
  const ids = ['a', 'b', 'c', 'd'];
  const id = (x: string) => x;
  it.each([
    ['a', 'c', false, ['b', 'a', 'c', 'd']],
    ['a', 'c', true, ['b', 'c', 'a', 'd']],
    ['d', 'a', false, ['d', 'a', 'b', 'c']],
    ['c', 'b', true, ['a', 'b', 'c', 'd']],
  ])('%s over %s (after %s)', (drag, over, after, want) => {
    expect(reorder(ids, id, drag, over, after)).toEqual(want);
  });
  it('returns the same list when nothing moves', () => {
    for (const [d, o, a] of [['a', 'a', true], ['x', 'a', false], ['a', '', false], ['b', 'a', true]] as const) {
      expect(reorder(ids, id, d, o, a)).toBe(ids);
    }
  });
});
