import { describe, expect, it } from 'vitest';
import { tabInfo } from '../../src/tabs/tabInfo';
import { placeMenu } from '../../src/ui/useMenuPosition';
import { isAfter } from '../../src/ui/useReorderDrag';
import { tabNumberFromEvent } from '../../src/keys/windowKeys';
import { newServerTemplate } from '../../src/store/defaults';
import type { LayoutNode, Pane, Tab } from '../../src/tabs/types';

const pane = (id: string, p: Partial<Pane> = {}): Pane => ({ id, kind: 'ssh', title: id, status: 'connecting', ...p });
const tabOf = (panes: Pane[], active = panes[0].id): Tab => {
  const leaves: LayoutNode[] = panes.map((p) => ({ type: 'pane', pane: p }));
  const layout = leaves.reduce((a, b, i) => ({ type: 'split', id: `s${i}`, dir: 'row', ratio: 0.5, a, b }));
  return { id: 't', title: 't', layout, activePaneId: active };
};
const servers = [{ ...newServerTemplate(), id: 'web', name: 'web', color: '#ff0000' }, { ...newServerTemplate(), id: 'proj', kind: 'local' as const, name: 'proj' }];

describe('tab bar values', () => {
  it.each([
    ['waiting beats working', [pane('a', { status: 'connected', agentState: 'waiting' }), pane('b', { status: 'connected', agentState: 'working' })], 'agent-waiting'],
    ['stalled beats waiting', [pane('a', { status: 'connected', agentState: 'waiting' }), pane('b', { status: 'closed', agentState: 'stalled' })], 'agent-stalled'],
    ['connected without a state is idle', [pane('a', { status: 'connected' })], 'agent-idle'],
    ['all disconnected: the active pane status', [pane('a', { status: 'closed' }), pane('b', { status: 'error' })], 'closed'],
    ['connecting', [pane('a')], 'connecting'],
  ])('%s', (_name, panes, dot) => {
    expect(tabInfo(tabOf(panes), servers).dotClass).toBe(dot);
  });

  it.each([
    ['a saved SSH server pins by id', pane('a', { serverId: 'web' }), 'web'],
    ['a local tab of a saved folder pins as local', pane('a', { kind: 'local', serverId: 'proj' }), 'local'],
    ['an unsaved quick-connect server cannot pin', pane('a', { serverId: 'adhoc-1-h' }), null],
  ])('%s', (_name, p, key) => {
    const info = tabInfo(tabOf([p]), servers, ['web', 'local']);
    expect([info.pinKey, info.pinned]).toEqual([key, key !== null]);
  });

  it('takes the accent colour from the active pane’s saved server', () => {
    const t = tabOf([pane('a', { kind: 'local' }), pane('b', { serverId: 'web' })], 'b');
    expect(tabInfo(t, servers).accent).toBe('#ff0000');
    expect(tabInfo({ ...t, activePaneId: 'a' }, servers).accent).toBeNull();
  });
});

describe('menu placement and drag helpers', () => {
  it.each([
    ['fits where requested', { x: 100, y: 100 }, { x: 100, y: 100 }],
    ['10 px from the right edge opens to the left', { x: 790, y: 100 }, { x: 630, y: 100 }],
    ['too tall for the space below opens above', { x: 100, y: 500 }, { x: 100, y: 200 }],
    ['never closer than 6 px to an edge', { x: 120, y: 250 }, { x: 120, y: 250 }],
  ])('%s', (_n, req, want) => {
    expect(placeMenu(req, 160, 300, 800, 600)).toEqual(want);
  });
  it('clamps a menu larger than the room around the pointer', () => {
    expect(placeMenu({ x: 50, y: 590 }, 160, 580, 800, 600)).toEqual({ x: 50, y: 10 });
    expect(placeMenu({ x: 2, y: 2 }, 160, 100, 800, 600)).toEqual({ x: 6, y: 6 });
    expect(placeMenu({ x: 100, y: 20 }, 160, 100, 200, 600)).toEqual({ x: 6, y: 20 }); // flipped left past the edge
  });
  it('after is beyond the middle along the axis', () => {
    const r = { left: 100, top: 0, width: 100, height: 30 };
    expect([isAfter('x', r, 149, 0), isAfter('x', r, 151, 0), isAfter('y', r, 500, 14), isAfter('y', r, 0, 16)]).toEqual([false, true, false, true]);
  });
});

describe('tab number keys', () => {
  const k = (p: Partial<Parameters<typeof tabNumberFromEvent>[0]>) => ({ key: '', code: '', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...p });
  it.each([
    [k({ ctrlKey: true, code: 'Digit3', key: '#' }), 3],
    [k({ metaKey: true, code: 'Numpad5', key: '5' }), 5],
    [k({ ctrlKey: true, code: 'Digit0', key: '0' }), null],
    [k({ ctrlKey: true, shiftKey: true, code: 'Digit1', key: '!' }), null],
    [k({ code: 'Digit1', key: '1' }), null],
  ])('%j → %s', (e, want) => {
    expect(tabNumberFromEvent(e)).toBe(want);
  });
});
