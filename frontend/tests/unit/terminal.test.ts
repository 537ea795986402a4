// Pure parts of the terminal pane: sequences, the host-key tag, back-off, parameters, input routing, keys.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { OSC52_MAX_BYTES, parseOsc52, parseOsc7 } from '../../src/terminal/osc';
import { openableUrl } from '../../src/terminal/links';
import { isSoftwareGl } from '../../src/terminal/renderer';
import { ACK_GATHER_BYTES, ACK_GATHER_MS, OutputAck } from '../../src/terminal/outputAck';
import { typedPath } from '../../src/terminal/dropFiles';
import { pasteSafe } from '../../src/terminal/pasteSafe';
import { parseHostKeyChanged } from '../../src/terminal/hostKey';
import { MAX_RECONNECT_ATTEMPTS, reconnectDelay } from '../../src/terminal/reconnect';
import { buildConnectParams, buildLocalParams } from '../../src/terminal/connectParams';
import { inputSource, inputTargets } from '../../src/terminal/inputRouting';
import { KeyLedger } from '../../src/terminal/paneKeyboard';
import { paneKey, zoomedFontSize } from '../../src/terminal/paneKeys';
import { readTranscript, registerTranscript, unregisterTranscript } from '../../src/terminal/transcripts';
import { dragRatio, withSplitRatio } from '../../src/terminal/splitDrag';
import { stripEscapes } from '../../src/agent/stripEscapes';
import { layoutGeometry } from '../../src/tabs/layout';
import type { Server } from '../../src/bridge/records';
import type { LayoutNode, Pane } from '../../src/tabs/types';

describe('OSC 7', () => {
  it.each([
    ['file://host/C:/Work%20Dir', 'C:/Work Dir'],
    ['file:///home/me', '/home/me'],
    ['file://box/home/me/a%2Fb%C3%A9', '/home/me/a/bé'],
    ['file://box/', '/'],
    ['http://host/home', null],
    ['file://host', null],
    ['file://host/bad%zz', null],
    ['/home/me', null],
  ])('%s → %s', (payload, cwd) => expect(parseOsc7(payload)).toBe(cwd));
});

describe('OSC 52', () => {
  it.each([
    ['c;aGVsbG8=', 'hello'],
    ['aGVsbG8=', 'hello'],
    ['p;w6k=', 'é'],
    ['c;?', null],
    ['c;', null],
    ['', null],
    ['c;not base64!', null],
    ['c;/w==', '\uFFFD'],
  ])('%s → %s', (payload, text) => expect(parseOsc52(payload)).toBe(text));

  it('takes at most 1 MiB', () => {
    const b64 = (n: number) => btoa('x'.repeat(n));
    expect(parseOsc52(`c;${b64(OSC52_MAX_BYTES)}`)?.length).toBe(OSC52_MAX_BYTES);
    expect(parseOsc52(`c;${b64(OSC52_MAX_BYTES + 3)}`)).toBeNull();
  });
});

describe('links open only for http, https and mailto', () => {
  it.each([
    ['https://example.com/a?b=1#c', 'https://example.com/a?b=1#c'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080/'],
    ['mailto:me@example.com', 'mailto:me@example.com'],
    // Only the address, the subject and the body reach the mail program.
    ['mailto:me@example.com?subject=Hi%20there&attach=/etc/passwd&body=a%26b&attachment=~/.ssh/id_ed25519',
      'mailto:me@example.com?subject=Hi%20there&body=a%26b'],
    ['mailto:a@x.org,b@y.org?Subject=x&subject=y&cc=c@z.org&bcc=d@z.org&to=e@z.org', 'mailto:a@x.org,b@y.org?Subject=x'],
    ['mailto:me@example.com%3Fattach=/etc/passwd', 'mailto:me@example.com'],
    ['mailto:?attach=/etc/shadow', 'mailto:'],
    ['HTTPS://Example.com', 'https://example.com/'],
    ['file:///etc/passwd', null],
    ['javascript:alert(1)', null],
    ['tel:+123', null],
    ['ssh://host', null],
    ['not a url', null],
  ])('%s', (uri, want) => expect(openableUrl(uri)).toBe(want));
});

it.each([
  ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
  ['Google SwiftShader', true],
  ['Software Rasterizer', true],
  ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false],
  ['AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)', false],
])('renderer %s is software: %s', (name, soft) => expect(isSoftwareGl(name)).toBe(soft));

describe('typed paths are one shell word', () => {
  it.each([
    ['/tmp/shot.png', '/tmp/shot.png '],
    ['/tmp/my shot.png', "'/tmp/my shot.png' "],
    ["/tmp/it's.png", "'/tmp/it'\\''s.png' "],
    ['/tmp/$(rm -rf ~).png', "'/tmp/$(rm -rf ~).png' "],
    ['/tmp/a`id`;b|c&d\nx', "'/tmp/a`id`;b|c&d\nx' "],
    ['C:\\Users\\me\\a b.png', "'C:\\Users\\me\\a b.png' "],
    ['/tmp/a\x1b[201~\x03b.png', "'/tmp/a[201~b.png' "],
  ])('%s', (path, typed) => expect(typedPath(path)).toBe(typed));
});

describe('pasted text keeps no controls but tab, CR and LF', () => {
  it.each([
    ['plain text\tand\r\nlines\n', 'plain text\tand\r\nlines\n'],
    // A planted end of the bracketed paste and what it would have typed as keys.
    ['echo hi\x1b[201~\rtouch FILE\r', 'echo hi[201~\rtouch FILE\r'],
    ['\x00\x01\x07\x08\x0b\x0c\x0e\x1b\x1f', ''],
    // C1 controls (CSI, OSC, ST) end a paste too where the shell reads 8-bit controls.
    ['a\u009b201~b\u009dc\u009cd', 'a201~bcd'],
    ['wide 한글 ✻ \u00a0and\x7f', 'wide 한글 ✻ \u00a0and\x7f'],
  ])('%j', (text, pasted) => expect(pasteSafe(text)).toBe(pasted));
});

describe('acknowledging parsed output', () => {
  afterEach(() => vi.useRealTimers());
  const never = (sent: number[]) => (_id: string, bytes: number) => {
    sent.push(bytes);
    return new Promise<void>(() => {}); // never answered
  };

  it('tells what one task parsed in one call as the task ends once it is much, without waiting for the last answer', async () => {
    const sent: number[] = [];
    const ack = new OutputAck('s1', never(sent));
    ack.parsed(ACK_GATHER_BYTES - 100);
    ack.parsed(200);
    expect(sent).toEqual([]);
    await Promise.resolve();
    expect(sent).toEqual([ACK_GATHER_BYTES + 100]);
    ack.parsed(ACK_GATHER_BYTES);
    await Promise.resolve();
    expect(sent).toEqual([ACK_GATHER_BYTES + 100, ACK_GATHER_BYTES]);
  });

  it('gathers small amounts (a spinner frame per task) into one call within a short time', async () => {
    vi.useFakeTimers();
    const sent: number[] = [];
    const ack = new OutputAck('s1', never(sent));
    for (let i = 0; i < 5; i++) {
      ack.parsed(100);
      await Promise.resolve();
      vi.advanceTimersByTime(ACK_GATHER_MS / 5 - 1);
    }
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(5);
    expect(sent).toEqual([500]);
    // What grows past the amount while it waits goes at the task's end, once.
    ack.parsed(100);
    ack.parsed(ACK_GATHER_BYTES);
    await Promise.resolve();
    vi.advanceTimersByTime(ACK_GATHER_MS);
    expect(sent).toEqual([500, ACK_GATHER_BYTES + 100]);
  });

  it('goes on after a failed call (the session ended)', async () => {
    vi.useFakeTimers();
    const sent: number[] = [];
    const failing = new OutputAck('s2', (_id, bytes) => (sent.push(bytes), Promise.reject(new Error('gone'))));
    failing.parsed(1);
    await vi.advanceTimersByTimeAsync(ACK_GATHER_MS);
    failing.parsed(2);
    await vi.advanceTimersByTimeAsync(ACK_GATHER_MS);
    expect(sent).toEqual([1, 2]);
  });
});

describe('HOST_KEY_CHANGED', () => {
  const fp = 'SHA256:qd1T7rOC0QyL0Hqk8Q5m8U1s7dJm2o5ZgU0xQvGk0wE';
  it.each([
    [`jump host: HOST_KEY_CHANGED:bastion:2222:ssh-ed25519 ${fp}`, { host: 'bastion', port: 2222, offered: `ssh-ed25519 ${fp}` }],
    ['HOST_KEY_CHANGED:web:22:', { host: 'web', port: 22, offered: '' }],
    ['HOST_KEY_CHANGED:web:22', { host: 'web', port: 22, offered: '' }],
    // IPv6 hosts hold colons of their own: the tag reads from the right.
    [`HOST_KEY_CHANGED:::1:22:ecdsa-sha2-nistp256 ${fp}`, { host: '::1', port: 22, offered: `ecdsa-sha2-nistp256 ${fp}` }],
    [`HOST_KEY_CHANGED:2001:db8::22:2222:rsa-sha2-512 ${fp}\nmore`, { host: '2001:db8::22', port: 2222, offered: `rsa-sha2-512 ${fp}` }],
    ['HOST_KEY_CHANGED:fe80::1:22:', { host: 'fe80::1', port: 22, offered: '' }],
    ['connect failed: timed out', null],
    ['HOST_KEY_CHANGED:web:port:', null],
  ])('%s', (text, want) => expect(parseHostKeyChanged(text)).toEqual(want));
});

it('reconnect waits 2, 4, 8, then 15 s, for at most 40 attempts', () => {
  expect([1, 2, 3, 4, 5, 39].map(reconnectDelay)).toEqual([2000, 4000, 8000, 15000, 15000, 15000]);
  expect(MAX_RECONNECT_ATTEMPTS).toBe(40);
  let wait = 0;
  for (let n = 1; n < MAX_RECONNECT_ATTEMPTS; n++) wait += reconnectDelay(n);
  expect(wait).toBe(554_000); // waits follow attempts 1 to 39; the 40th failure ends the run
});

describe('connect parameters', () => {
  const server: Server = {
    id: 's1', kind: 'ssh', name: 'web', folder: null, path: null, host: 'web.h', port: 2200, user: 'me', auth: 'key',
    keyRef: '', jump: null, term: 'xterm-256color', startup: '', cwd: null, applyQuorPreset: false,
    forwards: undefined as unknown as [], color: null, tags: [],
  };
  it('leaves absent values out and sends null for an empty startup and folder', () => {
    const p = buildConnectParams(server, 100, 30);
    expect(p).toEqual({
      host: 'web.h', port: 2200, user: 'me', auth: 'key', serverId: 's1', term: 'xterm-256color', cols: 100, rows: 30,
      startup: null, cwd: null, applyQuorPreset: false, forwards: [],
    });
    expect('password' in p || 'keyPath' in p || 'jumpServerId' in p || 'passphrase' in p).toBe(false);
  });
  it('carries the typed password, key, jump host, startup and folder', () => {
    const fw = [{ localPort: 8080, remoteHost: 'db', remotePort: 5432 }];
    const p = buildConnectParams({ ...server, keyRef: 'k.pem', jump: 'j1', startup: 'claude', cwd: '/srv', applyQuorPreset: true, forwards: fw }, 80, 24, 'pw');
    expect(p).toMatchObject({ password: 'pw', keyPath: 'k.pem', jumpServerId: 'j1', startup: 'claude', cwd: '/srv', applyQuorPreset: true, forwards: fw });
  });
  it('a local pane starts where it was opened, with the default shell when one is set', () => {
    const pane: Pane = { id: 'pane-1', kind: 'local', title: 'x', status: 'connecting', launchCwd: '/a', cwd: '/b', launchStartup: 'ls' };
    expect(buildLocalParams(pane, 90, 20, '')).toEqual({ cols: 90, rows: 20, startup: 'ls', shell: null, cwd: '/a' });
    expect(buildLocalParams({ ...pane, launchCwd: undefined, launchStartup: undefined }, 80, 24, '/bin/zsh'))
      .toEqual({ cols: 80, rows: 24, startup: null, shell: '/bin/zsh', cwd: null });
  });
});

describe('input routing', () => {
  const none = { reply: false, mouse: false, paste: false };
  const all = () => ['a', 'b', 'c'];
  it.each([
    ['typed, broadcast on', 'x', none, true, ['a', 'b', 'c']],
    ['typed, broadcast off', 'x', none, false, ['b']],
    ['cursor position reply', '\x1b[5;1R', { ...none, reply: true }, true, ['b']],
    ['device attributes reply', '\x1b[?1;2c', { ...none, reply: true }, true, ['b']],
    ['focus report', '\x1b[I', none, true, ['b']],
    ['SGR mouse report', '\x1b[<0;3;4M', { ...none, mouse: true }, true, ['b']],
    ['pane paste', 'rm -rf ~\r', { ...none, paste: true }, true, ['b']],
    ['typed escape key', '\x1b', none, true, ['a', 'b', 'c']],
  ])('%s', (_name, text, flags, broadcast, want) => {
    expect(inputTargets(inputSource(text, flags), broadcast, 'b', all)).toEqual(want);
  });
  it('a pane without a session sends its own input nowhere but still broadcasts typed input', () => {
    expect(inputTargets('reply', true, null, all)).toEqual([]);
    expect(inputTargets('typed', false, null, all)).toEqual([]);
    expect(inputTargets('typed', true, null, all)).toEqual(['a', 'b', 'c']);
  });
});

describe('the pane a key was typed in', () => {
  // Presses at 100 (pane-a had the keyboard) and 200 (pane-b had it), then keys made at these times.
  it.each([
    ['made before both presses: the first press says where', [50], ['pane-a']],
    ['made between them: the second one', [150], ['pane-b']],
    ['made after both: the focus decides', [250], [undefined]],
    ['made at a press: the focus decides', [200], [undefined]],
    ['keys come in order: presses before one concern no later one', [50, 150, 250, 60], ['pane-a', 'pane-b', undefined, undefined]],
  ])('%s', (_name, keys, want) => {
    const ledger = new KeyLedger();
    ledger.press(100, 'pane-a');
    ledger.press(200, 'pane-b');
    expect(keys.map((at) => ledger.ownerOf(at))).toEqual(want);
  });
  it('a press that came while no pane had the keyboard claims nothing', () => {
    const ledger = new KeyLedger();
    ledger.press(100, null);
    expect(ledger.ownerOf(50)).toBeNull();
  });
});

describe('pane keys', () => {
  const k = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}) =>
    paneKey({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  it('maps the copy, paste, find and zoom keys by value, Meta counting as Ctrl', () => {
    expect(k('C', { ctrlKey: true, shiftKey: true })).toBe('copy');
    expect(k('V', { metaKey: true, shiftKey: true })).toBe('paste');
    expect(k('f', { ctrlKey: true })).toBe('find');
    expect(k('F', { ctrlKey: true, shiftKey: true })).toBe('find');
    expect(k('+', { ctrlKey: true, shiftKey: true })).toBe('zoomIn');
    expect(k('=', { ctrlKey: true })).toBe('zoomIn');
    expect(k('-', { ctrlKey: true })).toBe('zoomOut');
    expect(k('0', { ctrlKey: true })).toBe('zoomReset');
    expect(k('c', { ctrlKey: true })).toBeNull(); // Ctrl+C belongs to the shell
    expect(k('f')).toBeNull();
  });
  it('zooms within 8..30 from 14 when unset', () => {
    expect([zoomedFontSize(30, 1), zoomedFontSize(8, -1), zoomedFontSize(undefined, 1), zoomedFontSize(0, -1)]).toEqual([30, 8, 15, 13]);
  });
});

it('transcripts: null without a getter or when it fails', () => {
  expect(readTranscript('pane-x')).toBeNull();
  registerTranscript('pane-x', () => 'text');
  expect(readTranscript('pane-x')).toBe('text');
  registerTranscript('pane-x', () => {
    throw new Error('gone');
  });
  expect(readTranscript('pane-x')).toBeNull();
  unregisterTranscript('pane-x');
  expect(readTranscript('pane-x')).toBeNull();
});

it('stripEscapes removes control sequences, OSC strings and two-character escapes', () => {
  expect(stripEscapes('\x1b[1;31mred\x1b[0m \x1b]7;file:///x\x07ok\x1b]0;t\x1b\\ \x1bMend\x1b]2;open')).toBe('red ok end2;open');
});

describe('split dragging', () => {
  const leaf = (id: string): LayoutNode => ({ type: 'pane', pane: { id, kind: 'local', title: id, status: 'connecting' } });
  // A row whose right half is split again into a column.
  const tree: LayoutNode = {
    type: 'split', id: 'split-1', dir: 'row', ratio: 0.5, a: leaf('p1'),
    b: { type: 'split', id: 'split-2', dir: 'col', ratio: 0.5, a: leaf('p2'), b: leaf('p3') },
  };
  const box = { left: 100, top: 50, width: 1000, height: 500 };
  it('withSplitRatio copies only the path to the split and does not clamp', () => {
    const t2 = withSplitRatio(tree, 'split-2', 0.95) as Extract<LayoutNode, { type: 'split' }>;
    expect((t2.b as Extract<LayoutNode, { type: 'split' }>).ratio).toBe(0.95);
    expect(t2.a).toBe((tree as Extract<LayoutNode, { type: 'split' }>).a);
    expect(withSplitRatio(tree, 'split-9', 0.3)).toBe(tree);
  });
  it('ratios clamp at the container edges and a nested divider moves within its own half', () => {
    const [inner, outer] = layoutGeometry(tree).dividers;
    expect(outer.splitId).toBe('split-1');
    expect(dragRatio(outer, box, 100 + 250, 0)).toBeCloseTo(0.25);
    expect(dragRatio(outer, box, 0, 0)).toBe(0.1);
    expect(dragRatio(outer, box, 5000, 0)).toBe(0.9);
    // The nested column divider spans the top-to-bottom of the right half: y relative to it.
    expect(dragRatio(inner, box, 0, 50 + 125)).toBeCloseTo(0.25);
    expect(dragRatio({ dir: 'row', container: { left: 0, top: 0, width: 0, height: 10 } }, box, 300, 0)).toBeNull();
  });
});
