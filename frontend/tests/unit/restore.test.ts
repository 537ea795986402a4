import { beforeEach, describe, expect, it } from 'vitest';
import { initialState, resetStoreTimers, useAppStore } from '../../src/store/appStore';
import { defaultSettings, newServerTemplate } from '../../src/store/defaults';
import { resetSavedTabsMemory, restoreMode } from '../../src/tabs/persistence';
import { listPanes } from '../../src/tabs/layout';
import type { Server, Settings } from '../../src/bridge/records';
import { installFakeHost, type FakeHost } from './fakeHost';

const srv = (id: string, patch: Partial<Server> = {}): Server => ({ ...newServerTemplate(), id, name: id, host: `${id}.h`, user: 'u', ...patch });
const S = () => useAppStore.getState();
let host: FakeHost;

function setup(settings: Partial<Settings>, servers: Server[], saved?: unknown) {
  useAppStore.setState({ settings: { ...defaultSettings('midnight'), ...settings }, servers });
  if (saved !== undefined) localStorage.setItem('quorlane.tabs', typeof saved === 'string' ? saved : JSON.stringify(saved));
}
const summary = () => S().tabs.map((t) => ({ title: t.title, panes: listPanes(t.layout).map((p) => `${p.kind}:${p.serverId ?? ''}:${p.launchCwd ?? ''}`) }));

beforeEach(() => {
  localStorage.clear();
  resetStoreTimers();
  resetSavedTabsMemory();
  useAppStore.setState(initialState());
  host = installFakeHost({ has_secret: true });
});

describe('restore mode', () => {
  it.each([
    [null, 'pinned'],
    [{ startupMode: '', restoreSessions: true }, 'pinned'],
    [{ startupMode: '', restoreSessions: false }, 'none'],
    [{ startupMode: 'restore', restoreSessions: false }, 'restore'],
    [{ startupMode: 'none', restoreSessions: true }, 'none'],
  ])('%j gives %s', (s, want) => {
    expect(restoreMode(s === null ? null : { ...defaultSettings('midnight'), ...s })).toBe(want);
  });
});

describe('restoreTabs', () => {
  it('mode none opens nothing and leaves the stored tabs alone', async () => {
    setup({ restoreSessions: false }, [], [{ title: 'kept', layout: { type: 'pane', kind: 'local' } }]);
    await S().restoreTabs();
    expect(S().tabs).toEqual([]);
    expect(JSON.parse(localStorage.getItem('quorlane.tabs')!)[0].title).toBe('kept');
  });

  it('pinned mode opens pinned entries in order, skips unknown ids, and replaces the stored list', async () => {
    setup({ pinnedServers: ['web', 'gone', 'local', 'proj'], defaultShell: '/bin/zsh' }, [srv('web'), srv('proj', { kind: 'local', path: '/src/proj' })], [{ title: 'old' }]);
    await S().restoreTabs();
    expect(summary()).toEqual([
      { title: 'web', panes: ['ssh:web:'] },
      { title: 'zsh', panes: ['local::'] }, // a local shell is titled after the shell it starts
      { title: 'proj', panes: ['local:proj:/src/proj'] },
    ]);
    expect(S().activeTabId).toBe(S().tabs[2].id);
    expect(JSON.parse(localStorage.getItem('quorlane.tabs')!).map((t: { title: string }) => t.title)).toEqual(['web', 'zsh', 'proj']);
  });

  it('restore mode ignores the pins and rebuilds layouts, dropping deleted servers', async () => {
    setup({ startupMode: 'restore', pinnedServers: ['web'] }, [srv('web')], [
      { title: 'mixed', layout: { type: 'split', dir: 'row', ratio: 0.3, a: { type: 'pane', kind: 'ssh', serverId: 'deleted' }, b: { type: 'pane', kind: 'local', cwd: '/w' } } },
      { title: 'pair', layout: { type: 'split', dir: 'col', ratio: 0.7, a: { type: 'pane', kind: 'ssh', serverId: 'web' }, b: { type: 'pane', kind: 'local' } } },
      { title: 'nothing', layout: { type: 'pane', kind: 'ssh', serverId: 'deleted' } },
      { kind: 'ssh', serverId: 'web', title: 'legacy' },
      { kind: 'local', cwd: '/legacy', title: 'old local' },
    ]);
    await S().restoreTabs();
    expect(summary()).toEqual([
      { title: 'mixed', panes: ['local::/w'] },
      { title: 'pair', panes: ['ssh:web:', 'local::'] },
      { title: 'legacy', panes: ['ssh:web:'] },
      { title: 'old local', panes: ['local::/legacy'] },
    ]);
    const pair = S().tabs[1].layout;
    expect(pair.type === 'split' && [pair.ratio, pair.dir, /^split-\d+$/.test(pair.id)]).toEqual([0.7, 'col', true]);
    expect(S().activeTabId).toBe(S().tabs[3].id);
  });

  it('asks for a password instead of opening a password server without a stored secret', async () => {
    host.replies.set('has_secret', (a: Record<string, unknown>) => a.serverId !== 'pw');
    setup({ startupMode: 'restore' }, [srv('pw', { auth: 'password' }), srv('ok', { auth: 'password' })], [
      { title: 'a', layout: { type: 'pane', kind: 'ssh', serverId: 'pw' } },
      { title: 'b', layout: { type: 'pane', kind: 'ssh', serverId: 'ok' } },
    ]);
    await S().restoreTabs();
    expect(summary().map((t) => t.title)).toEqual(['b']);
    expect(S().passwordPrompt?.id).toBe('pw');
  });

  it('a corrupt saved list restores nothing', async () => {
    setup({ startupMode: 'restore' }, [], '{not json');
    await S().restoreTabs();
    expect(S().tabs).toEqual([]);
  });
});
