// The root view in jsdom, against the fake host: what needs pane states no UI can reach yet.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { initialState, resetStoreTimers, useAppStore } from '../../src/store/appStore';
import { defaultSettings } from '../../src/store/defaults';
import { resetSavedTabsMemory } from '../../src/tabs/persistence';
import { base64ToBytes } from '../../src/bridge/base64';
import { translate } from '../../src/i18n/translate';
import { installFakeHost, type FakeHost } from './fakeHost';

// The emulator needs a real page (the browser tests drive it); here the panes stay placeholders.
vi.mock('../../src/terminal/TerminalPane', () => ({ TerminalPane: () => null }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let el: HTMLDivElement;
const S = () => useAppStore.getState();
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
});

async function mount() {
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<App />));
  await settle();
}

function paneOf(tabIndex: number) {
  const tab = S().tabs[tabIndex];
  return { tabId: tab.id, paneId: tab.activePaneId };
}

beforeEach(() => {
  localStorage.clear();
  resetStoreTimers();
  resetSavedTabsMemory();
  useAppStore.setState(initialState());
  host = installFakeHost({ load_config: { settings: defaultSettings('midnight'), servers: [], folders: [], snippets: [] } });
});
afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
});

describe('App', () => {
  it('sends the badge once at start and again only when the attention count changes', async () => {
    await mount();
    await act(async () => {
      S().openLocalTab('a');
      S().openLocalTab('b');
    });
    const a = paneOf(0);
    const b = paneOf(1);
    await act(async () => S().setPane(a.tabId, a.paneId, { status: 'connected', sessionId: 's1', agentState: 'working' }));
    await act(async () => S().setPane(a.tabId, a.paneId, { agentState: 'waiting' }));
    await act(async () => S().setPane(a.tabId, a.paneId, { cols: 100 }));
    await act(async () => S().setPane(b.tabId, b.paneId, { status: 'connected', sessionId: 's2', agentState: 'stalled' }));
    await act(async () => S().setPane(b.tabId, b.paneId, { status: 'closed' })); // not connected: no longer counted
    expect(host.callsOf('set_taskbar_badge').map((x) => x.count)).toEqual([0, 1, 2, 1]);
  });

  it('asks before quitting with connected sessions; without any it flushes and destroys', async () => {
    await mount();
    await act(async () => {
      S().openLocalTab('a');
      S().openLocalTab('b');
      S().openLocalTab('c');
    });
    for (const [i, status] of [[0, 'connected'], [1, 'connected'], [2, 'error']] as const) {
      const p = paneOf(i);
      await act(async () => S().setPane(p.tabId, p.paneId, { status, sessionId: `s${i}` }));
    }
    await act(async () => host.emit('window:close-requested', null));
    expect(el.querySelector('.confirm-msg')?.textContent).toContain('2');
    expect(host.callsOf('window:destroy')).toHaveLength(0);
    await act(async () => (el.querySelector('.confirm-actions .btn:not(.danger)') as HTMLButtonElement).click());
    expect(el.querySelector('.confirm-overlay')).toBeNull();
    await act(async () => host.emit('window:close-requested', null));
    await act(async () => (el.querySelector('.confirm-actions .btn.danger') as HTMLButtonElement).click());
    await settle();
    expect(host.callsOf('window:destroy')).toHaveLength(1);
    // Only closed or failed panes: the window closes without asking.
    await act(async () => {
      for (let i = 0; i < 2; i++) {
        const p = paneOf(i);
        S().setPane(p.tabId, p.paneId, { status: 'closed' });
      }
    });
    await act(async () => host.emit('window:close-requested', null));
    await settle();
    expect(el.querySelector('.confirm-overlay')).toBeNull();
    expect(host.callsOf('window:destroy')).toHaveLength(2);
  });

  it('types dropped image paths into the active local pane, quoting paths with blanks', async () => {
    host.replies.set('upload_local_image', (a: Record<string, unknown>) => `/stored/${String(a.path).split('/').pop()}`);
    await mount();
    await act(async () => S().openLocalTab('a'));
    const drop = (paths: string[]) => act(async () => host.emit('window:drag-drop', { type: 'drop', paths, position: { x: 0, y: 0 } }));
    await drop(['/tmp/shot.png']);
    expect(el.querySelector('.drop-toast')?.textContent).toBe(translate('ko', 'drop.noSession'));
    expect(host.callsOf('upload_local_image')).toHaveLength(0); // still connecting: no session
    const p = paneOf(0);
    await act(async () => S().setPane(p.tabId, p.paneId, { status: 'connected', sessionId: 'sess' }));
    await drop(['/tmp/a.PNG', '/tmp/readme.txt', '/tmp/my shot.jpeg']);
    await settle();
    expect(host.callsOf('upload_local_image')).toEqual([{ path: '/tmp/a.PNG' }, { path: '/tmp/my shot.jpeg' }]);
    const typed = host.callsOf('ssh_send').map((x) => new TextDecoder().decode(base64ToBytes(String(x.b64))));
    expect(typed).toEqual(['/stored/a.PNG ', "'/stored/my shot.jpeg' "]);
    expect(host.callsOf('ssh_send').every((x) => x.sessionId === 'sess')).toBe(true);
  });

  it('stops a drop at the first failed upload and shows the error', async () => {
    let n = 0;
    host.replies.set('upload_local_image', () => {
      if (++n === 2) throw 'disk full';
      return '/stored/x.png';
    });
    await act(async () => S().setLocale('en'));
    await mount();
    await act(async () => S().openLocalTab('a'));
    const p = paneOf(0);
    await act(async () => S().setPane(p.tabId, p.paneId, { status: 'connected', sessionId: 'sess' }));
    await act(async () => host.emit('window:drag-drop', { type: 'drop', paths: ['/1.png', '/2.png', '/3.png'], position: { x: 0, y: 0 } }));
    await settle();
    expect(el.querySelector('.drop-toast')?.textContent).toBe('Upload failed: disk full');
    expect(host.callsOf('upload_local_image')).toHaveLength(2);
    expect(host.callsOf('ssh_send')).toHaveLength(1);
  });

  it('shows the first-key toast in the language of the moment on one subscription, dropped with the view', async () => {
    await mount();
    const firstKey = () => act(async () => host.emit('ssh-first-key', { host: 'web', port: 22, fingerprint: 'SHA256:x' }));
    await firstKey();
    expect(S().toastMsg).toBe(translate('ko', 'hostkey.firstUse', { host: 'web', fp: 'SHA256:x' }));
    await act(async () => S().setLocale('en'));
    await firstKey();
    expect(S().toastMsg).toBe('🔑 First connection to web — host key fingerprint: SHA256:x');
    expect(host.listeners.get('ssh-first-key')?.size).toBe(1);
    await act(async () => root.unmount());
    for (const name of ['open-cwd', 'ssh-first-key', 'window:drag-drop', 'window:close-requested']) {
      expect(host.listeners.get(name)?.size ?? 0, name).toBe(0);
    }
  });

  it('warns of a host key that could not be saved, in the language of the moment, on one subscription', async () => {
    await mount();
    const error = 'write /c/known_hosts.tmp: Read-only file system (os error 30)';
    const unsaved = () => act(async () => host.emit('ssh-host-key-unsaved', { sessionId: 's1', host: 'web', port: 22, error }));
    await unsaved();
    expect(S().toastMsg).toBe(translate('ko', 'hostkey.unsaved', { host: 'web', err: error }));
    expect(S().toastVariant).toBe('warn');
    await act(async () => S().setLocale('en'));
    await unsaved();
    expect(S().toastMsg).toBe(
      `⚠️ The host key of web could not be saved (${error}). It is trusted until the app closes, and counts as new again at the next start.`,
    );
    expect(host.listeners.get('ssh-host-key-unsaved')?.size).toBe(1);
    await act(async () => root.unmount());
    expect(host.listeners.get('ssh-host-key-unsaved')?.size ?? 0).toBe(0);
  });
});
