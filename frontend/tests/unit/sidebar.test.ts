// The sidebar's and the server editor's pure rules: quick connect, search and grouping, states, save checks.
import { beforeEach, describe, expect, it } from 'vitest';
import type { Server } from '../../src/bridge/records';
import { newLocalTemplate, newServerTemplate } from '../../src/store/defaults';
import { parseQuickConnect, quickConnectServer, resetQuickConnectCounter } from '../../src/sidebar/quickConnect';
import {
  connectedDigest, duplicateOf, entryStates, groupEntries, paneStateDigest, queryOf, readCollapsed,
} from '../../src/sidebar/serverList';
import {
  hasAdvancedSettings, jumpCandidates, knownGroups, pathBaseName, placePresetMenu, portFromField, forwardPortFromField,
  prepareForSave, presetsFor,
} from '../../src/sidebar/editorRules';
import type { Pane, Tab } from '../../src/tabs/types';
import { listWindow } from '../../src/ui/listWindow';

const srv = (id: string, patch: Partial<Server> = {}): Server => ({ ...newServerTemplate(), id, name: id, host: `${id}.example`, user: 'me', ...patch });

describe('parseQuickConnect', () => {
  it.each([
    ['me@box', { user: 'me', host: 'box', port: 22 }],
    ['  me@10.0.0.5:2222  ', { user: 'me', host: '10.0.0.5', port: 2222 }],
    ['dev.ops-1@host.example.com:22', { user: 'dev.ops-1', host: 'host.example.com', port: 22 }],
    ['me@box:22a', null],
    ['me@box:', null],
    ['a@b@c', null],
    ['box', null],
    ['@box', null],
    ['me@', null],
    ['me @box', null],
    ['me@bo x', null],
    ['me@h:1:2', null],
    ['', null],
  ])('%j gives %j', (text, want) => {
    expect(parseQuickConnect(text)).toEqual(want);
  });
});

describe('quickConnectServer', () => {
  beforeEach(() => resetQuickConnectCounter());

  it('counts from 1 in a window life and builds an unsaved password entry', () => {
    const a = quickConnectServer({ user: 'me', host: 'box', port: 22 });
    const b = quickConnectServer({ user: 'me', host: 'box', port: 22 });
    expect(a.id).toBe('adhoc-1-me@box:22');
    expect(b.id).toBe('adhoc-2-me@box:22');
    expect(a).toMatchObject({
      kind: 'ssh', name: 'me@box', host: 'box', port: 22, user: 'me', auth: 'password', keyRef: '', jump: null,
      term: 'xterm-256color', startup: '', cwd: '', applyQuorPreset: true, tags: [],
    });
  });

  it('keys the id by user, host and port, so a saved password never reaches another account of the host', () => {
    const first = quickConnectServer({ user: 'alice', host: 'box', port: 22 }).id;
    resetQuickConnectCounter(); // a later window life
    const otherUser = quickConnectServer({ user: 'bob', host: 'box', port: 22 }).id;
    resetQuickConnectCounter();
    const otherPort = quickConnectServer({ user: 'alice', host: 'box', port: 2222 }).id;
    resetQuickConnectCounter();
    const same = quickConnectServer({ user: 'alice', host: 'box', port: 22 }).id;
    expect(new Set([first, otherUser, otherPort]).size).toBe(3);
    expect(same).toBe(first);
  });
});

describe('search and grouping', () => {
  const servers = [
    srv('a', { name: 'Alpha', host: 'alpha.lan', tags: ['Prod'] }),
    srv('b', { name: 'Beta', folder: 'Work' }),
    srv('c', { name: 'Gamma', folder: 'Side', host: 'gamma.lan' }),
    srv('d', { name: 'Delta', folder: 'Work' }),
    srv('e', { name: '', kind: 'local', path: 'C:\\dev\\Prod-api', host: '' }),
    srv('f', { name: 'Zeta', folder: 'Home' }),
  ];
  const folders = ['Work', 'Empty'];
  const view = (q: string) => {
    const g = groupEntries(servers, folders, queryOf(q));
    return { ungrouped: g.ungrouped.map((s) => s.id), groups: g.groups.map((x) => [x.name, x.entries.map((s) => s.id)]), count: g.count };
  };

  it.each([
    ['', { ungrouped: ['a', 'e'], groups: [['Work', ['b', 'd']], ['Empty', []], ['Side', ['c']], ['Home', ['f']]], count: 6 }],
    ['   ', { ungrouped: ['a', 'e'], groups: [['Work', ['b', 'd']], ['Empty', []], ['Side', ['c']], ['Home', ['f']]], count: 6 }],
    ['prod', { ungrouped: ['a', 'e'], groups: [], count: 2 }], // tag "Prod", path "…\Prod-api"
    [' GAMMA.LAN ', { ungrouped: [], groups: [['Side', ['c']]], count: 1 }],
    ['ta', { ungrouped: [], groups: [['Work', ['b', 'd']], ['Home', ['f']]], count: 3 }],
    ['nothing', { ungrouped: [], groups: [], count: 0 }],
  ])('query %j', (q, want) => {
    expect(view(q)).toEqual(want);
  });
});

describe('search within one field', () => {
  const servers = [
    srv('a', { name: 'ab', host: 'cd', tags: ['ef'] }),
    srv('b', { name: 'one\ntwo', host: 'h' }),
  ];
  it.each([
    ['b\nc', []], // the end of one field and the start of the next
    ['bc', []],
    ['d\ne', []],
    ['cd\nef', []],
    ['cd', ['a']],
    ['one\ntwo', ['b']], // a field that itself holds a line break
    ['e\ntw', ['b']],
    ['\n', ['b']],
  ])('%j finds %j', (query, ids) => {
    expect(groupEntries(servers, [], query).ungrouped.map((s) => s.id)).toEqual(ids);
  });
});

describe('search over an edited entry', () => {
  it('finds an entry by the texts it has now, not those it was first searched by', () => {
    const before = srv('a', { name: 'Alpha' });
    expect(groupEntries([before], [], 'alpha').count).toBe(1);
    const after = { ...before, name: 'Omega', tags: ['db'] };
    expect(groupEntries([after], [], 'alpha').count).toBe(0);
    expect(groupEntries([after], [], 'omega').count).toBe(1);
    expect(groupEntries([after], [], 'db').count).toBe(1);
  });
});

describe('drawing window of a long list', () => {
  const tens = Array(100).fill(10); // items 10 px tall: item i spans [10 i, 10 i + 10)
  it.each([
    ['the top of the list', 0, 50, 0, { start: 0, end: 5, before: 0, after: 950 }],
    ['scrolled into the middle', 305, 50, 0, { start: 30, end: 36, before: 300, after: 640 }],
    ['with a margin each side', 305, 50, 20, { start: 28, end: 38, before: 280, after: 620 }],
    ['an item touching the top edge only', 300, 10, 0, { start: 30, end: 31, before: 300, after: 690 }],
    ['the end of the list', 990, 50, 0, { start: 99, end: 100, before: 990, after: 0 }],
    ['the list starting below the view', -40, 50, 0, { start: 0, end: 1, before: 0, after: 990 }],
    ['beyond the end', 5000, 50, 0, { start: 100, end: 100, before: 1000, after: 0 }],
  ])('%s', (_what, top, height, margin, want) => {
    expect(listWindow(tens, top, height, margin)).toEqual(want);
  });

  it('counts each item by its own height, and an empty list draws nothing', () => {
    expect(listWindow([26, 44, 44, 26, 44], 60, 30, 0)).toEqual({ start: 1, end: 3, before: 26, after: 70 });
    expect(listWindow([], 0, 500, 100)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});

describe('connection states', () => {
  const pane = (serverId: string | undefined, status: Pane['status']): Pane => ({ id: `p${Math.random()}`, kind: 'ssh', title: 't', status, serverId });
  const tab = (...panes: Pane[]): Tab => {
    const layout = panes.slice(1).reduce<Tab['layout']>(
      (l, p, i) => ({ type: 'split', id: `s${i}`, dir: 'row', ratio: 0.5, a: l, b: { type: 'pane', pane: p } }) as Tab['layout'],
      { type: 'pane', pane: panes[0] },
    );
    return { id: `t${Math.random()}`, title: 't', layout, activePaneId: panes[0].id };
  };

  it('takes the strongest state over all panes of an entry', () => {
    const tabs = [
      tab(pane('x', 'connected'), pane('x', 'connecting')),
      tab(pane('y', 'connecting'), pane('y', 'closed')),
      tab(pane('z', 'closed'), pane('z', 'error'), pane(undefined, 'connected')),
    ];
    const states = entryStates(paneStateDigest(tabs));
    expect(Object.fromEntries(states)).toEqual({ x: 'connected', y: 'connecting', z: 'idle' });
    expect(states.get('none')).toBeUndefined();
    expect(connectedDigest([...tabs, tab(pane('a', 'connected'))])).toBe('a|x');
  });

  it('keeps ids that hold colons whole', () => {
    const states = entryStates(paneStateDigest([tab(pane('adhoc-1-me@h:22', 'connected'))]));
    expect(states.get('adhoc-1-me@h:22')).toBe('connected');
  });
});

describe('duplicate and collapsed groups', () => {
  it.each([
    [{ name: 'web', host: 'h' }, 'web (copy)'],
    [{ name: '', host: 'h' }, 'h (copy)'],
    [{ name: '', host: '', path: 'C:\\dev\\proj\\' }, 'proj (copy)'],
    [{ name: '', host: '', path: null }, ' (copy)'],
  ])('names the copy of %j %j', (patch, name) => {
    const src = srv('s1', { ...patch, tags: ['a'], forwards: [{ localPort: 1, remoteHost: 'h', remotePort: 2 }] });
    const copy = duplicateOf(src, ' (copy)');
    expect(copy.id).toBe('');
    expect(copy.name).toBe(name);
    expect(copy.tags).toEqual(['a']);
    expect(copy.tags).not.toBe(src.tags);
    expect(copy.forwards[0]).not.toBe(src.forwards[0]);
  });

  it.each([
    [null, []],
    ['["a","b"]', ['a', 'b']],
    ['{"a":1}', []],
    ['not json', []],
    ['["a",3]', ['a']],
  ])('reads the collapsed set from %j', (raw, want) => {
    expect([...readCollapsed(raw)]).toEqual(want);
  });
});

describe('server editor rules', () => {
  it.each([
    ['C:\\dev\\my-project', 'my-project'],
    ['C:\\', 'C:'],
    ['/home/me/src/', 'src'],
    ['/', ''],
    ['proj', 'proj'],
    ['a/b\\c', 'c'],
  ])('pathBaseName(%j) = %j', (path, want) => {
    expect(pathBaseName(path)).toBe(want);
  });

  it.each([
    [{}, false],
    [{ term: '' }, false],
    [{ term: 'xterm' }, true],
    [{ cwd: '/srv' }, true],
    [{ startup: 'claude' }, true],
    [{ jump: 'j' }, true],
    [{ forwards: [{ localPort: 1, remoteHost: 'h', remotePort: 1 }] }, true],
  ])('hasAdvancedSettings(%j) = %j', (patch, want) => {
    expect(hasAdvancedSettings(srv('x', patch as Partial<Server>))).toBe(want);
  });

  it.each([
    ['', 22, 0],
    ['0', 22, 0],
    ['abc', 22, 0],
    ['2222', 2222, 2222],
  ])('port field %j stores %j (a forward port %j)', (text, port, fwd) => {
    expect(portFromField(text)).toBe(port);
    expect(forwardPortFromField(text)).toBe(fwd);
  });

  it.each([
    ['SSH without host', { host: '', user: 'u' }, 'server.requireHostUser'],
    ['SSH without user', { host: 'h', user: '' }, 'server.requireHostUser'],
    ['local without path', { kind: 'local', path: '' }, 'server.requireFolder'],
  ])('refuses %s', (_, patch, warning) => {
    expect(prepareForSave({ ...newServerTemplate(), ...(patch as Partial<Server>) })).toEqual({ ok: false, warning });
  });

  it('names a new SSH entry after its host and keeps the template defaults', () => {
    const r = prepareForSave({ ...newServerTemplate(), host: 'box', user: 'me', name: '  ' });
    expect(r.ok && r.record).toMatchObject({ name: 'box', auth: 'password', applyQuorPreset: true, port: 22, forwards: [] });
  });

  it('names a local entry after its folder, a drive root without its separator', () => {
    const r = prepareForSave({ ...newLocalTemplate(), path: 'C:\\' });
    expect(r.ok && r.record.name).toBe('C:');
    const kept = prepareForSave({ ...newLocalTemplate(), path: '/srv/app', name: 'mine' });
    expect(kept.ok && kept.record.name).toBe('mine');
  });

  it('drops incomplete forward rows without a word and keeps the host as typed', () => {
    const forwards = [
      { localPort: 0, remoteHost: 'h', remotePort: 1 },
      { localPort: 1, remoteHost: '   ', remotePort: 1 },
      { localPort: 1, remoteHost: 'h', remotePort: 0 },
      { localPort: 5173, remoteHost: ' 127.0.0.1', remotePort: 5173 },
    ];
    const r = prepareForSave({ ...newServerTemplate(), host: 'h', user: 'u', forwards });
    expect(r.ok && r.record.forwards).toEqual([{ localPort: 5173, remoteHost: ' 127.0.0.1', remotePort: 5173 }]);
  });

  it('offers ten presets to SSH entries and five to local ones', () => {
    expect(presetsFor('ssh')).toHaveLength(10);
    expect(presetsFor('local').map((p) => p.cmd)).toEqual(['claude', 'claude --continue', 'codex', 'gemini', 'aider']);
  });

  it('lists stored groups, then groups only entries use; jump targets exclude itself, local and unsaved entries', () => {
    const servers = [srv('a', { folder: 'X' }), srv('b', { folder: 'W' }), srv('c', { kind: 'local' }), srv('', { name: 'new' }), srv('d')];
    expect(knownGroups(['W', 'V'], servers)).toEqual(['W', 'V', 'X']);
    expect(jumpCandidates(servers, 'a').map((s) => s.id)).toEqual(['b', 'd']);
  });

  it.each([
    ['room below', { top: 100, bottom: 130, left: 10, width: 300 }, 800, { down: true, maxHeight: 320, top: 134 }],
    ['less than 280 below, but more than above', { top: 150, bottom: 180, left: 0, width: 1 }, 420, { down: true, maxHeight: 232, top: 184 }],
    ['more room above', { top: 600, bottom: 630, left: 0, width: 1 }, 700, { down: false, maxHeight: 320, bottom: 104 }],
    ['tiny window', { top: 50, bottom: 80, left: 0, width: 1 }, 120, { down: false, maxHeight: 120, bottom: 74 }],
  ])('places the preset menu: %s', (_, row, h, want) => {
    expect(placePresetMenu(row, h)).toMatchObject(want);
  });
});
