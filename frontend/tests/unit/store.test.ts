import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStore, initialState, resetStoreTimers, useAppStore } from '../../src/store/appStore';
import { newServerTemplate } from '../../src/store/defaults';
import { resetSavedTabsMemory } from '../../src/tabs/persistence';
import { listPanes } from '../../src/tabs/layout';
import type { Server } from '../../src/bridge/records';
import { installFakeHost, type FakeHost } from './fakeHost';

const server = (id: string, patch: Partial<Server> = {}): Server => ({ ...newServerTemplate(), id, name: id, host: `${id}.example`, user: 'me', ...patch });
const S = () => useAppStore.getState();
let host: FakeHost;

beforeEach(() => {
  localStorage.clear();
  resetStoreTimers();
  resetSavedTabsMemory();
  useAppStore.setState(initialState());
  host = installFakeHost();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('store: sidebar and settings', () => {
  it('rounds and clamps the sidebar width and writes it once, 300 ms after the last call', () => {
    S().setSidebarWidth(120.4);
    expect(S().sidebarWidth).toBe(180);
    S().setSidebarWidth(459.6);
    expect(S().sidebarWidth).toBe(460);
    S().setSidebarWidth(300);
    vi.advanceTimersByTime(299);
    expect(localStorage.getItem('quorlane.sidebarWidth')).toBeNull();
    vi.advanceTimersByTime(1);
    expect(localStorage.getItem('quorlane.sidebarWidth')).toBe('300');
  });

  it.each([
    [{}, 'full', 252, false],
    [{ 'quorlane.sidebarWidth': '0', 'quorlane.sidebarMode': '' }, 'full', 252, false],
    [{ 'quorlane.sidebarWidth': 'abc', 'quorlane.autoHide': 'true' }, 'full', 252, false],
    [{ 'quorlane.sidebarWidth': '999', 'quorlane.sidebarMode': 'rail', 'quorlane.autoHide': '1' }, 'rail', 999, true],
  ])('reads stored sidebar values %j as they are', (stored, mode, width, autoHide) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const s = initialState();
    expect([s.sidebarMode, s.sidebarWidth, s.autoHide]).toEqual([mode, width, autoHide]);
  });

  it('merges settings changes within 400 ms into one save, starting from defaults before load', () => {
    localStorage.setItem('quorlane.theme', 'ember');
    useAppStore.setState(initialState());
    S().updateSettings({ fontSize: 16 });
    vi.advanceTimersByTime(399);
    S().updateSettings({ cursorBlink: false });
    vi.advanceTimersByTime(399);
    expect(host.callsOf('save_settings')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    const saves = host.callsOf('save_settings');
    expect(saves).toHaveLength(1);
    const rec = saves[0].settings as Record<string, unknown>;
    expect([rec.fontSize, rec.cursorBlink, rec.theme, rec.scrollback, Object.keys(rec).length]).toEqual([16, false, 'ember', 10000, 26]);
  });

  it('flushes a pending settings save and sidebar width at once when the window closes', async () => {
    S().updateSettings({ fontSize: 18 });
    S().setSidebarWidth(333);
    await S().flushPendingSaves();
    expect(host.callsOf('save_settings')).toHaveLength(1);
    expect(localStorage.getItem('quorlane.sidebarWidth')).toBe('333');
    vi.advanceTimersByTime(1000);
    expect(host.callsOf('save_settings')).toHaveLength(1);
  });

  it('keeps its timers per store: another store neither flushes nor drops them', async () => {
    const other = createAppStore();
    S().updateSettings({ fontSize: 20 });
    S().setSidebarWidth(200);
    await other.getState().flushPendingSaves();
    other.dropHeldWork();
    expect(host.callsOf('save_settings')).toHaveLength(0);
    vi.advanceTimersByTime(400);
    expect(host.callsOf('save_settings')).toHaveLength(1);
    expect(localStorage.getItem('quorlane.sidebarWidth')).toBe('200');
  });

  it('toggles a pin twice back to where it was', () => {
    S().togglePin('local');
    expect(S().settings!.pinnedServers).toEqual(['local']);
    S().togglePin('local');
    expect(S().settings!.pinnedServers).toEqual([]);
  });

  it('keeps a toast shown with duration 0 until the next one, which hides after its own time', () => {
    S().showToast('stay', 0);
    vi.advanceTimersByTime(60_000);
    expect(S().toastMsg).toBe('stay');
    S().showToast('next', 1200, 'success');
    expect([S().toastMsg, S().toastVariant]).toEqual(['next', 'success']);
    vi.advanceTimersByTime(1200);
    expect([S().toastMsg, S().toastVariant]).toEqual([null, 'success']);
  });
});

describe('store: folders and servers', () => {
  it('creates trimmed folders once; renaming to its own name does nothing', () => {
    S().createFolder('  web  ');
    S().createFolder('web');
    expect(S().folders).toEqual(['web']);
    expect(host.callsOf('save_folders')).toEqual([{ folders: ['web'] }]);
    void S().renameFolder('web', ' web ');
    expect(host.callsOf('save_folders')).toHaveLength(1);
  });

  it('deleting a folder keeps its servers, ungrouped, and saves each', async () => {
    vi.useRealTimers();
    useAppStore.setState({ folders: ['a', 'b'], servers: [server('s1', { folder: 'a' }), server('s2', { folder: 'b' }), server('s3', { folder: 'a' })] });
    await S().deleteFolder('a');
    expect(S().folders).toEqual(['b']);
    expect(S().servers.map((s) => s.folder)).toEqual([null, 'b', null]);
    expect(host.callsOf('save_server').map((a) => (a.server as Server).id)).toEqual(['s1', 's3']);
  });

  it('renames a folder, its servers and the collapsed list', async () => {
    vi.useRealTimers();
    localStorage.setItem('quorlane.collapsedFolders', JSON.stringify(['a', 'z']));
    useAppStore.setState({ folders: ['a'], servers: [server('s1', { folder: 'a' })] });
    await S().renameFolder('a', 'b');
    expect(S().folders).toEqual(['b']);
    expect(S().servers[0].folder).toBe('b');
    expect(JSON.parse(localStorage.getItem('quorlane.collapsedFolders')!)).toEqual(['b', 'z']);
  });

  it('copies the secret only to a new server saved without one', async () => {
    vi.useRealTimers();
    host.replies.set('save_server', (a: Record<string, unknown>) => ({ ...(a.server as Server), id: (a.server as Server).id || 'new-id' }));
    host.replies.set('load_config', { settings: null, servers: [], folders: [] });
    S().openEditor(server(''), { copySecretFrom: 'src' });
    await S().upsertServer(server(''), '');
    expect(host.callsOf('copy_secret')).toEqual([{ fromId: 'src', toId: 'new-id' }]);
    await S().upsertServer(server('old'));
    await S().upsertServer(server(''), 'pw');
    expect(host.callsOf('copy_secret')).toHaveLength(1);
    expect(host.callsOf('set_secret')).toEqual([{ serverId: 'new-id', secret: 'pw' }]);
  });
});

describe('store: tabs and panes', () => {
  it('numbers repeated tabs of one server by the open tabs', () => {
    const web = server('web');
    useAppStore.setState({ servers: [web] });
    S().openSshTab(web);
    const second = S().openSshTab(web);
    S().openSshTab(web);
    expect(S().tabs.map((t) => t.title)).toEqual(['web', 'web ·2', 'web ·3']);
    S().closeTab(second);
    S().openSshTab(web);
    expect(S().tabs.map((t) => t.title)).toEqual(['web', 'web ·3', 'web ·3']);
    expect(listPanes(S().tabs[0].layout)[0].adhoc).toBeUndefined();
    S().openSshTab(server('adhoc-1-h'));
    expect(listPanes(S().tabs[3].layout)[0].adhoc?.id).toBe('adhoc-1-h');
  });

  it('closing the active tab activates the last tab; closing the only pane closes the tab', () => {
    const a = S().openLocalTab('a');
    S().openLocalTab('b');
    S().openLocalTab('c');
    S().setActive(a);
    S().closeTab(a);
    expect(S().tabs.find((t) => t.id === S().activeTabId)?.title).toBe('c');
    const c = S().activeTabId!;
    S().closePane(c, S().tabs.find((t) => t.id === c)!.activePaneId);
    expect(S().tabs.map((t) => t.title)).toEqual(['b']);
  });

  it('splits a local pane into a plain shell in its current folder and disconnects on close', () => {
    const id = S().openLocalTab('dev', { cwd: '/a', startup: 'make' });
    const first = S().tabs[0].activePaneId;
    S().setPane(id, first, { cwd: '/a/b', sessionId: 'sess-1', status: 'connected' });
    S().splitActive('row');
    const [p1, p2] = listPanes(S().tabs[0].layout);
    expect(p2).toMatchObject({ kind: 'local', title: 'dev', launchCwd: '/a/b', status: 'connecting' });
    expect(p2.launchStartup).toBeUndefined();
    expect(S().tabs[0].activePaneId).toBe(p2.id);
    S().closePane(id, p1.id);
    expect(host.callsOf('ssh_disconnect')).toEqual([{ sessionId: 'sess-1' }]);
    expect(S().tabs[0].activePaneId).toBe(p2.id);
  });

  it('moves tabs, wraps next/prev and ignores missing tabs', () => {
    const [a, b, c] = ['a', 'b', 'c'].map((t) => S().openLocalTab(t));
    S().moveTab(a, c, true);
    expect(S().tabs.map((t) => t.title)).toEqual(['b', 'c', 'a']);
    const before = S().tabs;
    S().moveTab(b, b, false);
    expect(S().tabs).toBe(before);
    S().setActive(a);
    S().nextTab();
    expect(S().activeTabId).toBe(b);
    S().prevTab();
    expect(S().activeTabId).toBe(a);
    S().gotoTab(2);
    expect(S().activeTabId).toBe(c);
    S().gotoTab(9);
    expect(S().activeTabId).toBe(c);
  });

  it('close variants: others, to the right, all', () => {
    const ids = ['a', 'b', 'c', 'd'].map((t) => S().openLocalTab(t));
    S().setActive(ids[3]);
    S().closeTabsToRight(ids[1]);
    expect([S().tabs.map((t) => t.title), S().activeTabId]).toEqual([['a', 'b'], ids[1]]);
    S().closeOthers(ids[0]);
    expect([S().tabs.map((t) => t.title), S().activeTabId]).toEqual([['a'], ids[0]]);
    S().closeAllTabs();
    expect([S().tabs, S().activeTabId]).toEqual([[], null]);
  });

  it('cycles between waiting panes, else goes to a stalled one', () => {
    const ids = ['a', 'b', 'c'].map((t) => S().openLocalTab(t));
    const set = (i: number, agentState: 'waiting' | 'stalled' | 'working') =>
      S().setPane(ids[i], S().tabs[i].activePaneId, { status: 'connected', sessionId: `s${i}`, agentState });
    set(0, 'waiting');
    set(1, 'stalled');
    set(2, 'waiting');
    S().setActive(ids[1]);
    S().gotoWaitingPane();
    expect(S().activeTabId).toBe(ids[0]);
    S().gotoWaitingPane();
    expect(S().activeTabId).toBe(ids[2]);
    S().gotoWaitingPane();
    expect(S().activeTabId).toBe(ids[0]);
    set(0, 'working');
    set(2, 'working');
    S().gotoWaitingPane();
    expect(S().activeTabId).toBe(ids[1]);
    expect(S().connectedSessionIds()).toEqual(['s0', 's1', 's2']);
  });

  it('writes the saved tabs only when their saved form changes', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem');
    const id = S().openLocalTab('x', { cwd: '/a' });
    const paneId = S().tabs[0].activePaneId;
    const writes = () => spy.mock.calls.filter((c) => c[0] === 'quorlane.tabs').length;
    expect(writes()).toBe(1);
    S().setPane(id, paneId, { status: 'connected', agentState: 'working', sessionId: 's' });
    expect(writes()).toBe(1);
    S().setPane(id, paneId, { cwd: '/b' });
    expect(writes()).toBe(2);
    expect(JSON.parse(localStorage.getItem('quorlane.tabs')!)).toEqual([{ title: 'x', layout: { type: 'pane', kind: 'local', cwd: '/b' } }]);
    spy.mockRestore();
  });
});
