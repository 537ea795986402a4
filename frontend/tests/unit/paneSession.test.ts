// The pane's session object without a view: the real store and router, against the fake host.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialState, resetStoreTimers, useAppStore } from '../../src/store/appStore';
import { defaultSettings } from '../../src/store/defaults';
import { startSessionEvents } from '../../src/bridge/sessionEvents';
import { textToBase64 } from '../../src/bridge/base64';
import { PaneSession } from '../../src/terminal/paneSession';
import { storeSessionHost } from '../../src/terminal/storeHost';
import { listPanes } from '../../src/tabs/layout';
import { installFakeHost, type FakeHost } from './fakeHost';

let host: FakeHost;
const S = () => useAppStore.getState();
const flush = async () => {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
};

beforeEach(async () => {
  host ??= installFakeHost();
  host.calls.length = 0;
  host.replies.clear();
  resetStoreTimers();
  useAppStore.setState({ ...initialState(), settings: defaultSettings('midnight') });
  await startSessionEvents();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => vi.useRealTimers());

const firstPane = () => listPanes(S().tabs[0].layout)[0];

function open() {
  const tabId = S().openLocalTab('a');
  const paneId = S().tabs[0].activePaneId;
  const written: string[] = [];
  const retries: (number | null)[] = [];
  const seen: string[] = [];
  const drawn = firstPane();
  const session = new PaneSession({
    tabId,
    paneId,
    host: storeSessionHost(tabId, paneId),
    drawn: () => drawn,
    terminal: {
      size: () => ({ cols: 80, rows: 24 }),
      write: (d) => written.push(typeof d === 'string' ? d : new TextDecoder().decode(d)),
      focus: () => {},
    },
    showRetry: (n) => retries.push(n),
    observer: {
      output: (b) => seen.push(`out:${new TextDecoder().decode(b)}`),
      input: (t, source) => seen.push(`in:${t}:${source}`),
      reset: () => seen.push('reset'),
    },
  });
  return { session, written, retries, seen, pane: firstPane };
}

describe('pane session', () => {
  it.each([
    ['connect failed: Connection refused', 'connection failed: Connection refused'],
    ['spawn \'x\' failed: No such file', 'connection failed: spawn \'x\' failed: No such file'],
  ])('a failed connect %j says it once', async (err, line) => {
    host.replies.set('local_connect', () => {
      throw err;
    });
    useAppStore.setState({ locale: 'en' });
    const p = open();
    p.session.start();
    await flush();
    expect(p.written.join('')).toContain(line);
    expect(p.pane()).toMatchObject({ status: 'error', error: err });
  });

  it('a cancel while an attempt connects: the late session is closed at once and the pane stays closed', async () => {
    host.replies.set('local_connect', 'sess-1');
    const p = open();
    p.session.start();
    await flush();
    S().setPane(S().tabs[0].id, S().tabs[0].activePaneId, { agentState: 'working' });
    let finish: (id: string) => void = () => {};
    host.replies.set('local_connect', () => new Promise<string>((r) => (finish = r)));
    host.emit('ssh-closed', { sessionId: 'sess-1', reason: 'closed' });
    await flush();
    expect([p.pane().status, p.retries.at(-1)]).toEqual(['connecting', 1]);
    p.session.cancelRetry();
    expect([p.pane().status, p.retries.at(-1)]).toEqual(['closed', null]);
    // The cancel ends the agent state at once, before the late session arrives.
    expect([p.pane().agentState, p.seen]).toEqual([undefined, ['reset']]);
    finish('sess-2');
    await flush();
    expect(host.callsOf('ssh_disconnect')).toEqual([{ sessionId: 'sess-1' }, { sessionId: 'sess-2' }]);
    expect(p.pane()).toMatchObject({ status: 'closed', sessionId: 'sess-2' });
    expect(p.pane().agentState).toBeUndefined();
    expect([p.session.sessionId, p.seen]).toEqual([null, ['reset', 'reset']]);
    // The released session's output goes nowhere.
    host.emit('ssh-data', { sessionId: 'sess-2', b64: textToBase64('late') });
    expect(p.seen).toEqual(['reset', 'reset']);
  });

  it('dispose during a wait between attempts ends the loop and the session for good', async () => {
    host.replies.set('local_connect', 'sess-1');
    const p = open();
    p.session.start();
    await flush();
    host.replies.set('local_connect', () => {
      throw 'openpty failed: no';
    });
    host.emit('ssh-closed', { sessionId: 'sess-1', reason: 'closed' });
    await flush();
    expect(host.callsOf('local_connect')).toHaveLength(2);
    p.session.dispose();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.callsOf('local_connect')).toHaveLength(2);
    expect(p.retries.at(-1)).toBeNull();
    host.emit('ssh-closed', { sessionId: 'sess-1', reason: 'closed' });
    await flush();
    expect(host.callsOf('local_connect')).toHaveLength(2);
  });

  it('the observer sees output after the emulator, input before it is sent, and a reset on failure', async () => {
    host.replies.set('local_connect', 'sess-1');
    const p = open();
    p.session.start();
    await flush();
    host.emit('ssh-data', { sessionId: 'sess-1', b64: textToBase64('hi') });
    p.session.sendInput('x', 'typed');
    expect(p.written.at(-1)).toBe('hi');
    expect(host.callsOf('ssh_send')).toEqual([{ sessionId: 'sess-1', b64: textToBase64('x') }]);
    host.replies.set('local_connect', () => {
      throw 'openpty failed: no';
    });
    await p.session.reconnectNow();
    await flush();
    expect(p.seen).toEqual(['out:hi', 'in:x:typed', 'reset']);
    expect(p.pane()).toMatchObject({ status: 'error', error: 'openpty failed: no' });
  });

  describe('a server that stops answering', () => {
    const sent = () => host.callsOf('ssh_send').map((c) => `${(c as { sessionId: string }).sessionId}:${atob((c as { b64: string }).b64)}`);
    const lines = (p: ReturnType<typeof open>) => p.written.filter((w) => w.includes('\x1b[90m['));

    it('is told; keys typed meanwhile go in order once it answers, broadcast ones too', async () => {
      useAppStore.setState({ locale: 'en' });
      host.replies.set('local_connect', 'sess-1');
      const p = open();
      p.session.start();
      await flush();
      p.session.sendInput('a', 'typed');
      host.emit('ssh-stalled', { sessionId: 'sess-1', stalled: true });
      expect(lines(p).at(-1)).toContain('Server not answering');
      p.session.sendInput('b', 'typed');
      useAppStore.setState({ broadcast: true });
      p.session.sendInput('c', 'typed');
      p.session.send(textToBase64('d'));
      expect(sent()).toEqual(['sess-1:a']);
      host.emit('ssh-stalled', { sessionId: 'sess-1', stalled: false });
      expect(lines(p).at(-1)).toContain('Server answering again');
      p.session.sendInput('e', 'typed');
      expect(sent()).toEqual(['sess-1:a', 'sess-1:b', 'sess-1:c', 'sess-1:d', 'sess-1:e']);
    });

    it('that ends the session first: the pane says the keys were not sent, and none go to the next session', async () => {
      useAppStore.setState({ locale: 'en', settings: { ...defaultSettings('midnight'), autoReconnect: false } });
      host.replies.set('local_connect', 'sess-1');
      const p = open();
      p.session.start();
      await flush();
      host.emit('ssh-stalled', { sessionId: 'sess-1', stalled: true });
      p.session.sendInput('x', 'typed');
      p.session.sendInput('\x1b[1;1R', 'reply');
      p.session.sendInput('y', 'typed');
      host.emit('ssh-closed', { sessionId: 'sess-1', reason: 'closed' });
      expect(lines(p).at(-1)).toContain('2 key(s) typed while the server did not answer were not sent');
      host.replies.set('local_connect', 'sess-2');
      await p.session.reconnectNow();
      await flush();
      p.session.sendInput('z', 'typed');
      expect(sent()).toEqual(['sess-2:z']);
    });
  });
});
