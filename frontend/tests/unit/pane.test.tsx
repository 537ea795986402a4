// The terminal pane in jsdom with the real emulator core, against the fake host.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { S, el, host, key, mountPanes, output, paneOf, run, sent, settle, textarea, unmountPanes } from './paneHarness';
import type { Server } from '../../src/bridge/records';
import { listPanes } from '../../src/tabs/layout';
import { translate } from '../../src/i18n/translate';

beforeEach(() => mountPanes());
afterEach(() => unmountPanes());

const firstPane = () => paneOf(0);
const sshServer: Server = {
  id: 'adhoc-1-h', kind: 'ssh', name: 'h', folder: null, path: null, host: '::1', port: 2222, user: 'me', auth: 'key',
  keyRef: null, jump: null, term: 'xterm-256color', startup: null, cwd: null, applyQuorPreset: false, forwards: [], color: null, tags: [],
};

describe('terminal pane', () => {
  it('answers terminal queries only in its own pane, while typed keys follow broadcast', async () => {
    await run(() => S().openLocalTab('a'));
    await run(() => S().openLocalTab('b'));
    await settle();
    expect(host.callsOf('local_connect').length).toBe(2);
    await run(() => S().toggleBroadcast(true));
    await output('sess-1', '\x1b[6n\x1b[c');
    await settle();
    expect(sent('sess-1').join('')).toBe('\x1b[1;1R\x1b[?1;2c');
    expect(sent('sess-2')).toEqual([]);
    await key(textarea(0), 'Enter', {}, 13);
    expect(sent('sess-2')).toEqual(['\r']);
    expect(sent('sess-1').at(-1)).toBe('\r');
  });

  it('pastes through the emulator: bracketed when asked, only into its own pane', async () => {
    host.replies.set('clipboard:read_text', 'echo hi\nrm x');
    await run(() => S().openLocalTab('a'));
    await run(() => S().openLocalTab('b'));
    await settle();
    await run(() => S().toggleBroadcast(true));
    await output('sess-1', '\x1b[?2004h');
    await settle();
    await key(textarea(0), 'V', { ctrlKey: true, shiftKey: true });
    await settle();
    expect(sent('sess-1')).toEqual(['\x1b[200~echo hi\rrm x\x1b[201~']);
    expect(sent('sess-2')).toEqual([]);
  });

  it('a paste of lines that terminal output put on the clipboard asks first, unless the shell brackets pastes', async () => {
    const planted = 'echo hi\nrm -rf ~/work\n';
    host.replies.set('clipboard:read_text', planted);
    await run(() => S().openLocalTab('a'));
    await settle();
    await output('sess-1', `\x1b]52;c;${btoa(planted)}\x07`);
    await settle();
    expect(host.callsOf('clipboard:write_text')).toEqual([{ text: planted }]);
    const paste = async () => {
      await key(textarea(0), 'V', { ctrlKey: true, shiftKey: true });
      await settle();
    };
    host.replies.set('dialog:confirm', false);
    await paste();
    expect(host.callsOf('dialog:confirm')).toHaveLength(1);
    expect(host.callsOf('dialog:confirm')[0]).toMatchObject({
      message: translate(S().locale, 'term.plantedPaste', { n: 2 }),
      okLabel: translate(S().locale, 'term.pasteAnyway'),
    });
    expect(sent('sess-1')).toEqual([]);
    host.replies.set('dialog:confirm', true);
    await paste();
    expect(sent('sess-1')).toEqual(['echo hi\rrm -rf ~/work\r']);
    // A Shift+Insert paste asks too.
    host.replies.set('dialog:confirm', false);
    await act(async () => {
      const e = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
      Object.defineProperty(e, 'clipboardData', { value: { getData: () => planted, items: [] } });
      textarea(0).dispatchEvent(e);
    });
    await settle();
    expect(host.callsOf('dialog:confirm')).toHaveLength(3);
    expect(sent('sess-1')).toHaveLength(1);
    // Bracketed, the shell takes the paste as text: no question.
    await output('sess-1', '\x1b[?2004h');
    await settle();
    await paste();
    expect(host.callsOf('dialog:confirm')).toHaveLength(3);
    expect(sent('sess-1').at(-1)).toBe('\x1b[200~echo hi\rrm -rf ~/work\r\x1b[201~');
    // Text the user copied elsewhere, or a single line without its break, pastes as before.
    await output('sess-1', '\x1b[?2004l');
    await settle();
    for (const text of ['ls\npwd\n', 'echo one']) {
      host.replies.set('clipboard:read_text', text);
      if (text === 'echo one') await output('sess-1', `\x1b]52;c;${btoa(text)}\x07`);
      await settle();
      await paste();
    }
    expect(host.callsOf('dialog:confirm')).toHaveLength(3);
    expect(sent('sess-1').slice(-2)).toEqual(['ls\rpwd\r', 'echo one']);
  });

  it('takes the folder from OSC 7 and the clipboard from OSC 52, never answering a query', async () => {
    await run(() => S().openLocalTab('a'));
    await settle();
    await output('sess-1', '\x1b]7;file://box/home/me/Work%20Dir\x07\x1b]52;c;aGVsbG8=\x07\x1b]52;c;?\x07\x1b]7;nope\x07');
    await settle();
    expect(firstPane()?.cwd).toBe('/home/me/Work Dir');
    expect(host.callsOf('clipboard:write_text')).toEqual([{ text: 'hello' }]);
    expect(sent('sess-1')).toEqual([]);
  });

  it('sets the clipboard by OSC 52 only from the shown pane, and names it', async () => {
    await run(() => S().openLocalTab('front'));
    await run(() => S().openLocalTab('back'));
    await settle();
    await run(() => S().gotoTab(1));
    await output('sess-2', '\x1b]52;c;aGlkZGVu\x07');
    await settle();
    expect(host.callsOf('clipboard:write_text')).toEqual([]);
    await output('sess-1', '\x1b]52;c;aGVsbG8=\x07');
    await settle();
    expect(host.callsOf('clipboard:write_text')).toEqual([{ text: 'hello' }]);
    expect(S().toastMsg).toContain('front');
  });

  it('acknowledges output once the emulator has parsed it', async () => {
    await run(() => S().openLocalTab('a'));
    await settle();
    const acked = () => host.callsOf('session:ack').reduce((n, a) => n + (a.bytes as number), 0);
    for (const text of ['one\r\n', 'two é\r\n', 'x'.repeat(5000)]) await output('sess-1', text);
    await settle();
    expect(acked()).toBe(5 + 8 + 5000);
    expect(new Set(host.callsOf('session:ack').map((a) => a.sessionId))).toEqual(new Set(['sess-1']));
  });

  it('keys: Ctrl+1 selects a tab and types nothing; zoom stays within its range', async () => {
    await run(() => S().openLocalTab('a'));
    await run(() => S().openLocalTab('b'));
    await settle();
    await key(textarea(1), '1', { ctrlKey: true, code: 'Digit1' } as KeyboardEventInit);
    expect(S().activeTabId).toBe(S().tabs[0].id);
    await key(textarea(0), '=', { ctrlKey: true });
    expect(S().settings?.fontSize).toBe(15);
    await run(() => S().updateSettings({ fontSize: 30 }));
    await key(textarea(0), '+', { ctrlKey: true, shiftKey: true });
    expect(S().settings?.fontSize).toBe(30);
    await key(textarea(0), '0', { ctrlKey: true });
    expect(S().settings?.fontSize).toBe(14);
    await key(textarea(0), 'F', { ctrlKey: true, shiftKey: true });
    expect(el.querySelector('.term-search input')).not.toBeNull();
    expect(host.callsOf('ssh_send')).toEqual([]);
  });

  it('a changed host key of an IPv6 host asks, forgets that key and reconnects', async () => {
    let attempt = 0;
    host.replies.set('ssh_connect', () => {
      if (attempt++ === 0) throw 'jump host: HOST_KEY_CHANGED:::1:2222:ssh-ed25519 SHA256:abc';
      return 'sess-ssh';
    });
    host.replies.set('dialog:confirm', true);
    await run(() => S().openSshTab({ ...sshServer }));
    await settle();
    const [ask] = host.callsOf('dialog:confirm');
    expect(String(ask.message)).toContain('::1');
    expect(String(ask.message)).toContain('ssh-ed25519 SHA256:abc');
    expect(host.callsOf('forget_host_key')).toEqual([{ host: '::1', port: 2222 }]);
    expect(host.callsOf('ssh_connect').length).toBe(2);
    expect(host.callsOf('ssh_connect')[0].params).toMatchObject({ host: '::1', port: 2222, serverId: 'adhoc-1-h' });
    expect(firstPane()).toMatchObject({ status: 'connected', sessionId: 'sess-ssh', error: 'host key changed' });
  });

  it.each([
    ['the first connect', false],
    ['a reconnect', true],
  ])('a refused password at %s asks again, and the answer reconnects the same pane with it', async (_, reconnect) => {
    const server = { ...sshServer, auth: 'password' as const };
    let refuse = !reconnect;
    host.replies.set('ssh_connect', () => {
      if (refuse) throw 'authentication failed (password)';
      return `sess-${host.callsOf('ssh_connect').length}`;
    });
    await run(() => S().openSshTab(server, 'wrong'));
    await settle();
    if (reconnect) {
      refuse = true;
      await act(async () => host.emit('ssh-closed', { sessionId: 'sess-1', reason: 'closed' }));
      await settle();
    }
    const tries = host.callsOf('ssh_connect').length;
    expect(firstPane()).toMatchObject({ status: 'error', error: 'authentication failed (password)', password: undefined });
    expect(S().passwordPrompt?.id).toBe(server.id);
    refuse = false;
    await act(async () => S().passwordRetry!('right'));
    await settle();
    expect(host.callsOf('ssh_connect').length).toBe(tries + 1);
    expect(host.callsOf('ssh_connect').at(-1)!.params).toMatchObject({ password: 'right' });
    expect(S().tabs).toHaveLength(1);
    expect(firstPane()).toMatchObject({ status: 'connected', password: 'right' });
  });

  it('two panes refused by one changed host key ask once, in the UI language, and both reconnect', async () => {
    await act(async () => S().setLocale('ko'));
    let refusals = 2;
    host.replies.set('ssh_connect', () => {
      if (refusals-- > 0) throw 'HOST_KEY_CHANGED:::1:2222:ssh-ed25519 SHA256:abc';
      return `sess-ssh-${refusals}`;
    });
    let answer: (ok: boolean) => void = () => {};
    host.replies.set('dialog:confirm', () => new Promise<boolean>((r) => (answer = r)));
    await run(() => S().openSshTab({ ...sshServer }));
    await run(() => S().openSshTab({ ...sshServer }));
    await settle();
    expect(host.callsOf('dialog:confirm')).toHaveLength(1);
    expect(host.callsOf('dialog:confirm')[0]).toMatchObject({ okLabel: '다시 신뢰', cancelLabel: '취소' });
    expect(String(host.callsOf('dialog:confirm')[0].message)).toContain('호스트 키');
    await act(async () => answer(true));
    await settle();
    expect(host.callsOf('forget_host_key')).toEqual([{ host: '::1', port: 2222 }]);
    expect(host.callsOf('ssh_connect')).toHaveLength(4);
    expect(S().tabs.map((t) => (t.layout as { pane: { status: string } }).pane.status)).toEqual(['connected', 'connected']);
    // The key the reconnect learns is reported as a replacement, once.
    const { takeReplacedHostKey } = await import('../../src/terminal/hostKey');
    expect([takeReplacedHostKey('::1', 2222), takeReplacedHostKey('::1', 2222)]).toEqual([true, false]);
  });

  it('closes on "eof"; a pane closed while connecting releases its late session', async () => {
    await run(() => S().openLocalTab('a'));
    await settle();
    await act(async () => host.emit('ssh-closed', { sessionId: 'sess-1', reason: 'eof' }));
    expect(S().tabs).toEqual([]);

    let finish: (id: string) => void = () => {};
    host.replies.set('local_connect', () => new Promise<string>((r) => (finish = r)));
    await run(() => S().openLocalTab('late'));
    await settle();
    await output('sess-late', 'queued before the reply');
    await run(() => S().closeTab(S().tabs[0].id));
    await act(async () => finish('sess-late'));
    await settle();
    expect(host.callsOf('ssh_disconnect')).toContainEqual({ sessionId: 'sess-late' });
    // Released: output still in flight is dropped, not queued for a pane that will never come.
    const { registerSessionData } = await import('../../src/bridge/sessionEvents');
    const got: Uint8Array[] = [];
    await output('sess-late', 'more');
    registerSessionData('sess-late', (b) => got.push(b));
    expect(got).toEqual([]);
  });

  it('disconnects each session once when its pane, its tab or every tab closes', async () => {
    const disconnects = () => host.callsOf('ssh_disconnect').map((a) => a.sessionId);
    await run(() => S().openLocalTab('a'));
    await settle();
    await run(() => S().splitActive('row'));
    await settle();
    await run(() => S().splitActive('col'));
    await run(() => S().openLocalTab('b'));
    await run(() => S().openLocalTab('c'));
    await settle();
    const panes = () => listPanes(S().tabs[0].layout);
    expect(panes().map((p) => p.sessionId)).toEqual(['sess-1', 'sess-2', 'sess-3']);
    await run(() => S().closePane(S().tabs[0].id, panes()[1].id));
    await settle();
    expect(disconnects()).toEqual(['sess-2']);
    await run(() => S().closeTab(S().tabs[1].id));
    await settle();
    expect(disconnects()).toEqual(['sess-2', 'sess-4']);
    await run(() => S().closeAllTabs());
    await settle();
    expect(disconnects().sort()).toEqual(['sess-1', 'sess-2', 'sess-3', 'sess-4', 'sess-5']);
  });

  it('a pane closed while it waits to reconnect sends no second disconnect', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await run(() => S().openLocalTab('a'));
      await act(async () => vi.advanceTimersByTimeAsync(50));
      host.replies.set('local_connect', () => {
        throw 'openpty failed: no';
      });
      await act(async () => host.emit('ssh-closed', { sessionId: 'sess-1', reason: 'closed' }));
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(firstPane()).toMatchObject({ status: 'connecting', sessionId: 'sess-1' });
      await run(() => S().closePane(S().tabs[0].id, S().tabs[0].activePaneId));
      await act(async () => vi.advanceTimersByTimeAsync(60000));
      expect(host.callsOf('ssh_disconnect')).toEqual([{ sessionId: 'sess-1' }]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('reconnects after "closed" at once, then after 2, 4, 8 and 15 s; Cancel ends the run', async () => {
    await run(() => S().openLocalTab('a'));
    await settle();
    host.replies.set('local_connect', () => {
      throw 'openpty failed: no';
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const attempts = () => host.callsOf('local_connect').length - 1;
      await act(async () => host.emit('ssh-closed', { sessionId: 'sess-1', reason: 'closed' }));
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(attempts()).toBe(1);
      expect(host.callsOf('ssh_disconnect')).toContainEqual({ sessionId: 'sess-1' });
      for (const [wait, n] of [[2000, 2], [4000, 3], [8000, 4], [15000, 5], [15000, 6]]) {
        await act(async () => vi.advanceTimersByTimeAsync(wait - 1));
        expect(attempts()).toBe(n - 1);
        await act(async () => vi.advanceTimersByTimeAsync(1));
        expect(attempts()).toBe(n);
      }
      expect(firstPane()?.status).toBe('connecting');
      expect(el.querySelector('.retry-pill')?.textContent).toContain('6');
      await act(async () => (el.querySelector('.retry-pill button') as HTMLButtonElement).click());
      await act(async () => vi.advanceTimersByTimeAsync(60000));
      expect(attempts()).toBe(6);
      expect(firstPane()?.status).toBe('closed');
      expect(el.querySelector('.reconnect-overlay')).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
