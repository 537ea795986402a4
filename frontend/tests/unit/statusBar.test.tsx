// The status bar in jsdom against the fake host: the agent chip, the active pane, forwards, the
// usage read-out with its pop-up, and the image pick.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StatusBar } from '../../src/chrome/StatusBar';
import { initialState, resetStoreTimers, useAppStore } from '../../src/store/appStore';
import { defaultSettings, newServerTemplate } from '../../src/store/defaults';
import { base64ToBytes } from '../../src/bridge/base64';
import type { Server, UsageTotals } from '../../src/bridge/records';
import type { AgentState, Pane } from '../../src/tabs/types';
import { installFakeHost, type FakeHost } from './fakeHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let el: HTMLDivElement;
const S = () => useAppStore.getState();
const $ = (sel: string) => el.querySelector<HTMLElement>(sel);
const saved: Server = {
  ...newServerTemplate(), id: 'srv-1', name: 'Build box', host: 'build.example', user: 'me',
  forwards: [{ localPort: 8080, remoteHost: 'localhost', remotePort: 80 }, { localPort: 9000, remoteHost: 'db', remotePort: 5432 }],
};
const usage = (costUsd: number, tokens: number, found = true): UsageTotals => ({
  input: tokens, output: 0, cacheRead: 0, cacheWrite: 0, costUsd, messages: costUsd > 0 ? 3 : 0, found,
});

/** One tab per entry, each pane connected with the given agent state (or status). */
function openTabs(...panes: Partial<Pane>[]) {
  for (const p of panes) {
    const id = p.kind === 'ssh' ? S().openSshTab(p.serverId === saved.id ? saved : { ...saved, id: 'adhoc-1-h', forwards: [] }) : S().openLocalTab('sh');
    const tab = S().tabs.find((t) => t.id === id)!;
    S().setPane(id, tab.activePaneId, { status: 'connected', sessionId: `s-${id}`, ...p });
  }
}

const render = async () => {
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<StatusBar />));
};
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  resetStoreTimers();
  host = installFakeHost({ usage_today: usage(0, 0, false), usage_remote: usage(0, 0, false) });
  useAppStore.setState({ ...initialState(), locale: 'en', settings: defaultSettings('midnight'), servers: [saved] });
});
afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  vi.useRealTimers();
});

describe('agent chip', () => {
  const states = (...s: (AgentState | Partial<Pane>)[]) => s.map((x) => (typeof x === 'string' ? { agentState: x } : x));

  it.each([
    ['2 waiting and 1 stalled', states('waiting', 'waiting', 'stalled', 'idle'), '\u23f8 3', true],
    ['waiting and working', states('waiting', 'working'), '\u23f8 1\u25b6 1', true],
    ['working only', states('working', 'working'), '\u25b6 2', false],
    ['a reconnecting waiting pane counts in neither', states({ agentState: 'waiting', status: 'connecting' }), null, false],
  ])('%s', async (_, panes, text, hasWaiting) => {
    openTabs(...panes);
    await render();
    expect($('.agent-chip')?.textContent ?? null).toBe(text);
    expect($('.agent-chip')?.classList.contains('has-waiting') ?? false).toBe(hasWaiting);
  });

  it('is hidden with detection off, and a click jumps to the waiting pane', async () => {
    openTabs({ agentState: 'waiting' }, { agentState: 'idle' });
    await render();
    await act(async () => $('.agent-chip')!.click());
    expect(S().activeTabId).toBe(S().tabs[0].id);
    await act(async () => S().updateSettings({ agentDetect: false }));
    expect($('.agent-chip')).toBeNull();
  });
});

describe('active pane', () => {
  it.each([
    ['an agent state shows as the badge', { agentState: 'waiting' }, 'status-badge agent-waiting', 'waiting'],
    ['idle shows the status', { agentState: 'idle' }, 'status-badge connected', 'connected'],
    ['a reconnecting waiting pane shows its status', { agentState: 'waiting', status: 'connecting' }, 'status-badge connecting', 'connecting…'],
  ] as const)('%s', async (_, patch, cls, text) => {
    openTabs({ kind: 'ssh', serverId: saved.id, host: saved.host, user: 'me', ...patch });
    await render();
    expect($('.status-badge')!.className).toBe(cls);
    expect($('.status-badge')!.textContent).toBe(text);
    expect($('.status-sep')!.textContent).toBe('me@build.example');
  });

  it.each([
    ['the default', {}, 'Ctrl+K'],
    ['a rebound key', { togglePalette: 'alt+p' }, 'Alt+P'],
    ['no key', { togglePalette: '' }, null],
  ])('names the palette key as bound: %s', async (_, keybinds, text) => {
    useAppStore.setState({ settings: { ...defaultSettings('midnight'), keybinds } });
    await render();
    expect($('.status-keyhint')?.textContent ?? null).toBe(text);
  });

  it('without a tab only the muted line shows', async () => {
    await render();
    expect($('.status-left')!.textContent).toBe('no active session');
    expect($('.paste-pick')).toBeNull();
  });

  it('forwards of a connected saved server, not of a quick connection', async () => {
    openTabs({ kind: 'ssh', serverId: saved.id, cols: 120, rows: 30 });
    await render();
    expect($('.fwd-chip')!.textContent).toBe('\u21c4 8080 9000');
    expect($('.fwd-chip')!.title).toBe('localhost:8080 \u2192 localhost:80\nlocalhost:9000 \u2192 db:5432');
    expect($('.status-size')!.textContent).toBe('120\u00d730');
    expect($('.status-size')!.title).toBe('UTF-8 \u00b7 xterm-256color');
    await act(async () => $('.fwd-chip')!.click());
    expect(host.callsOf('opener:open_url')).toEqual([{ url: 'http://localhost:8080' }]);
    await act(async () => openTabs({ kind: 'ssh', serverId: 'adhoc-1-h' }));
    expect($('.fwd-chip')).toBeNull();
  });
});

describe('usage read-out', () => {
  it('no logs anywhere, or nothing today: no read-out', async () => {
    host.replies.set('usage_today', usage(0, 5000, true));
    await render();
    await advance(20_000);
    expect(host.callsOf('usage_today').length).toBeGreaterThan(0);
    expect($('.usage')).toBeNull();
  });

  it('a server\'s figures when this computer has none; the pop-up lists both rows and the total', async () => {
    openTabs({ kind: 'ssh', serverId: saved.id }, { kind: 'ssh', serverId: saved.id }, { kind: 'ssh', serverId: 'adhoc-1-h' });
    host.replies.set('usage_remote', usage(1.5, 1_234_567));
    await render();
    await advance(15_000);
    // Two panes on one saved server, one quick connection: one scan.
    expect(host.callsOf('usage_remote')).toEqual([{ serverId: 'srv-1' }]);
    const item = $('.usage')!;
    expect(item.textContent).toBe('\u2726 $1.50 \u00b7 1.2M');
    expect(item.title).toBe('Today 24h \u00b7 in 1.2M / out 0 / cache 0 \u00b7 3 msg (approx.)\nlocal $0.00 \u00b7 remote $1.50');
    await act(async () => item.click());
    const rows = [...el.querySelectorAll('.usage-pop-row')].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([[expect.any(String), '$0.00', '0'], ['Build box', '$1.50', '1.2M'], [expect.any(String), '$1.50', '1.2M']]);
    expect(el.querySelectorAll('.usage-pop-row.total')).toHaveLength(1);
    // Clicks inside keep it open; a click elsewhere or the window losing focus closes it.
    await act(async () => $('.usage-pop-title')!.click());
    expect($('.usage-pop')).not.toBeNull();
    await act(async () => document.body.click());
    expect($('.usage-pop')).toBeNull();
    await act(async () => item.click());
    await act(async () => void window.dispatchEvent(new Event('blur')));
    expect($('.usage-pop')).toBeNull();
  });

  it('local and remote are summed', async () => {
    openTabs({ kind: 'ssh', serverId: saved.id });
    host.replies.set('usage_today', usage(0.25, 999));
    host.replies.set('usage_remote', usage(1, 1));
    await render();
    await advance(3000);
    expect($('.usage')!.textContent).toBe('\u2726 $0.25 \u00b7 999');
    expect($('.usage')!.title).not.toContain('\n');
    await advance(12_000);
    expect($('.usage')!.textContent).toBe('\u2726 $1.25 \u00b7 1.0k');
  });
});

describe('switches and the image pick', () => {
  it('the paste switch inverts the setting; broadcast turns off from its indicator', async () => {
    openTabs({});
    await render();
    expect($('.paste-toggle')!.textContent).toBe('OFF');
    await act(async () => $('.paste-toggle')!.click());
    expect(S().settings!.pasteUpload).toBe(true);
    expect($('.paste-toggle.on')!.textContent).toBe('ON');
    await act(async () => S().toggleBroadcast(true));
    await act(async () => $('.broadcast-live')!.click());
    expect(S().broadcast).toBe(false);
  });

  it('types the stored path into the active pane as one shell word', async () => {
    openTabs({ kind: 'ssh', serverId: saved.id });
    host.replies.set('dialog:open', '/home/me/shot 1.png');
    host.replies.set('upload_local_image', '/srv/home/.quorlane/pastes/paste 1.png');
    await render();
    await act(async () => $('.paste-pick')!.click());
    expect(host.callsOf('dialog:open')[0]).toMatchObject({ multiple: false, filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'] }] });
    expect(host.callsOf('upload_local_image')).toEqual([{ serverId: 'srv-1', path: '/home/me/shot 1.png' }]);
    const typed = host.callsOf('ssh_send').map((a) => new TextDecoder().decode(base64ToBytes(a.b64 as string)));
    expect(typed).toEqual(["'/srv/home/.quorlane/pastes/paste 1.png' "]);
  });

  it('an upload failure shows its text as a warning toast; a cancelled dialog does nothing', async () => {
    openTabs({});
    host.replies.set('dialog:open', null);
    await render();
    await act(async () => $('.paste-pick')!.click());
    expect(host.callsOf('upload_local_image')).toEqual([]);
    host.replies.set('dialog:open', '/tmp/a.png');
    host.replies.set('upload_local_image', () => {
      throw 'read file: No such file or directory (os error 2)';
    });
    await act(async () => $('.paste-pick')!.click());
    expect([S().toastMsg, S().toastVariant]).toEqual(['read file: No such file or directory (os error 2)', 'warn']);
  });
});
