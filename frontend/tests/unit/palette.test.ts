// The palette's scoring, its list and its three own actions over recorded services.
import { describe, expect, it, vi } from 'vitest';
import { filterEntries, fuzzyScore } from '../../src/palette/fuzzy';
import { buildEntries, type PaletteActions } from '../../src/palette/entries';
import {
  copyDetectionLog, saveTranscript, sendSnippet, transcriptFileName, type PaletteServices,
} from '../../src/palette/actions';
import { stepSelection } from '../../src/palette/CommandPalette';
import { translate } from '../../src/i18n/translate';
import { THEMES } from '../../src/themes/themes';
import { newServerTemplate } from '../../src/store/defaults';
import type { Server, Snippet } from '../../src/bridge/records';

describe('fuzzyScore', () => {
  it.each<[string, string, number | null]>([
    ['split right', 'sr', 10], // the Part's example: s at 0 (2 + 3), r after a space (2 + 3)
    ['split right', 'split', 1000],
    ['split right', 'right', 994],
    ['theme: nord', 'theme', 1000],
    ['abc', 'abd', null],
    ['abc', 'ac', 5 + 2],
    ['a_b.c', 'abc', 15],
    ['ab·c', 'ac', 5 + 5],
    ['ctrl+b', 'ctrl+b', 1000],
    ['', 'a', null],
  ])('%s against %s scores %s', (text, q, score) => expect(fuzzyScore(text, q)).toBe(score));

  it('adds a growing run for adjacent characters after a gap', () => {
    // "xbc" in "xabc": x@0 run 1 (+2 +3), b@2 not adjacent (+2), c@3 adjacent to b, run 2 (+4)
    expect(fuzzyScore('xabc', 'xbc')).toBe(11);
    // "tgsd" in "toggle sidebar": t@0 (+2 +3), g@2 (+2), s@7 after a space (+2 +3), d@9 (+2)
    expect(fuzzyScore('toggle sidebar', 'tgsd')).toBe(14);
  });
});

const en = (key: string, values?: Record<string, string | number>) => translate('en', key, values);

function actions(): PaletteActions & { calls: string[] } {
  const calls: string[] = [];
  const rec = (name: string) => (...args: unknown[]) => void calls.push([name, ...args.map((a) => JSON.stringify(a))].join(' '));
  return {
    calls,
    newLocal: rec('newLocal'), addServer: rec('addServer'), openSettings: rec('openSettings'), splitRight: rec('splitRight'),
    splitDown: rec('splitDown'), toggleBroadcast: rec('toggleBroadcast'), copyDetectionLog: rec('copyDetectionLog'),
    toggleSidebar: rec('toggleSidebar'), gotoWaiting: rec('gotoWaiting'), saveTranscript: rec('saveTranscript'),
    sendSnippet: (s) => void calls.push(`sendSnippet ${s.id}`), connect: (s) => void calls.push(`connect ${s.id}`),
    setTheme: rec('setTheme'),
  };
}

const server = (patch: Partial<Server>): Server => ({ ...newServerTemplate(), ...patch });
const SNIPPETS: Snippet[] = [
  { id: 'a', name: 'Build', body: 'make -j8', sendEnter: true },
  { id: 'b', name: 'Long', body: 'x'.repeat(40) + 'TAIL', sendEnter: false },
];
const SERVERS: Server[] = [
  server({ id: 's1', name: 'web', host: 'web.example', user: 'me' }),
  server({ id: 's2', name: '', host: 'db.example', user: 'root' }),
  server({ id: 'l1', kind: 'local', name: 'proj', path: '/home/me/proj', host: '' }),
];

describe('the palette list', () => {
  const a = actions();
  const list = buildEntries(en, a, SNIPPETS, SERVERS, THEMES);
  const ids = (q: string) => filterEntries(list, q).map((e) => e.id);

  it('holds the ten actions, then snippets, servers and themes', () => {
    expect(list.slice(0, 10).map((e) => e.id)).toEqual([
      'new-local', 'new-server', 'open-settings', 'split-right', 'split-down', 'broadcast', 'agent-log', 'toggle-sidebar',
      'goto-waiting', 'save-transcript',
    ]);
    expect(list.slice(10, 15).map((e) => e.id)).toEqual(['snip-a', 'snip-b', 'srv-s1', 'srv-s2', 'srv-l1']);
    expect(list.slice(15).map((e) => e.id)).toEqual(THEMES.map((t) => `theme-${t.id}`));
    expect(list.length).toBe(15 + 12);
  });

  it('shows snippet hints cut at 40 characters and server names, hosts and paths', () => {
    const by = Object.fromEntries(list.map((e) => [e.id, e]));
    expect(by['snip-a'].hint).toBe('make -j8');
    expect(by['snip-b'].hint).toBe('x'.repeat(40) + '…');
    expect(by['srv-s1']).toMatchObject({ label: 'Connect: web', hint: 'me@web.example', group: 'Servers' });
    expect(by['srv-s2'].label).toBe('Connect: db.example');
    expect(by['srv-l1']).toMatchObject({ label: 'Connect: proj', hint: '/home/me/proj' });
    expect(by['split-right'].hint).toBe('Ctrl+Shift+\\');
  });

  it('filters case-insensitively with the label first and hints one point lower', () => {
    expect(ids('')).toEqual(list.map((e) => e.id));
    const theme = ids('  THEME ');
    expect(theme.slice(0, 12)).toEqual(THEMES.map((t) => `theme-${t.id}`));
    expect(filterEntries(list, 'ctrl+b')[0].id).toBe('toggle-sidebar');
    expect(ids('ctrl+b')).toEqual(['toggle-sidebar']);
    // found only after the 40th character of the body: not through the hint
    expect(ids('tail')).toEqual([]);
    expect(ids('zzzz')).toEqual([]);
  });

  it('keeps build order for equal scores', () => {
    // "split" is a substring at 0 of both split entries
    expect(ids('split')).toEqual(['split-right', 'split-down']);
  });

  it('runs the bound action of an entry', () => {
    list.find((e) => e.id === 'srv-s2')!.run();
    list.find((e) => e.id === 'theme-' + THEMES[3].id)!.run();
    list.find((e) => e.id === 'snip-b')!.run();
    expect(a.calls).toEqual(['connect s2', `setTheme "${THEMES[3].id}"`, 'sendSnippet b']);
  });

  it('moves the selection within the list', () => {
    expect(stepSelection(0, -1, 5)).toBe(0);
    expect(stepSelection(4, 1, 5)).toBe(4);
    expect(stepSelection(2, 1, 5)).toBe(3);
  });
});

function services(patch: Partial<PaletteServices> = {}) {
  const toasts: [string, number, string][] = [];
  const sent: [string, string][] = [];
  const svc: PaletteServices = {
    activePane: () => ({ tabTitle: 'a/b: c', paneId: 'p1', sessionId: 's1' }),
    broadcast: () => false,
    connectedSessionIds: () => ['s1', 's2', 's3'],
    send: async (id, b64) => void sent.push([id, b64]),
    toBase64: (t) => `b64(${t})`,
    readProbe: () => ({ buf: 'tail of output', state: 'waiting', reason: 'prompt' }),
    readTranscript: () => 'line 1\r\nline 2',
    writeClipboard: async () => {},
    saveDialog: async () => '/tmp/t.txt',
    saveTextFile: async () => null,
    toast: (m, d, v) => void toasts.push([m, d, v]),
    t: (k) => en(k),
    errorText: (e) => String(e),
    now: () => new Date('2026-03-04T23:59:00Z'),
    ...patch,
  };
  return { svc, toasts, sent };
}

describe('palette actions', () => {
  const snip: Snippet = { id: 'x', name: 'ls', body: 'ls -la', sendEnter: true };

  it('types a snippet into the active pane, with a line feed when asked', () => {
    const { svc, sent, toasts } = services();
    sendSnippet(svc, snip);
    sendSnippet(svc, { ...snip, sendEnter: false });
    expect(sent).toEqual([['s1', 'b64(ls -la\n)'], ['s1', 'b64(ls -la)']]);
    expect(toasts).toEqual([]);
  });

  it('sends a snippet to every connected session under broadcast, without a toast', () => {
    const { svc, sent, toasts } = services({ broadcast: () => true });
    sendSnippet(svc, snip);
    expect(sent.map((s) => s[0])).toEqual(['s1', 's2', 's3']);
    expect(new Set(sent.map((s) => s[1])).size).toBe(1);
    expect(toasts).toEqual([]);
  });

  it('warns when no session is there for a snippet, and ignores send failures', () => {
    const none = services({ activePane: () => ({ tabTitle: 't', paneId: 'p', sessionId: null }) });
    sendSnippet(none.svc, snip);
    expect(none.toasts).toEqual([['No connected session.', 4000, 'warn']]);
    const failing = services({ send: () => Promise.reject('gone') });
    expect(() => sendSnippet(failing.svc, snip)).not.toThrow();
  });

  it.each([
    ['a/b: c', '2026-03-04', 'quorlane-a_b_ c-2026-03-04.txt'],
    ['\\/:*?"<>|', '2026-01-01', 'quorlane-_________-2026-01-01.txt'],
    ['PowerShell', '2026-12-31', 'quorlane-PowerShell-2026-12-31.txt'],
  ])('names the transcript of %s', (title, day, name) => expect(transcriptFileName(title, new Date(`${day}T12:00:00Z`))).toBe(name));

  it('saves a transcript and shows success only after the write', async () => {
    const saveDialog = vi.fn(async () => '/tmp/t.txt');
    const saveTextFile = vi.fn(async () => null);
    const { svc, toasts } = services({ saveDialog, saveTextFile });
    await saveTranscript(svc);
    expect(saveDialog).toHaveBeenCalledWith('quorlane-a_b_ c-2026-03-04.txt');
    expect(saveTextFile).toHaveBeenCalledWith('/tmp/t.txt', 'line 1\r\nline 2');
    expect(toasts).toEqual([['Transcript saved.', 4000, 'success']]);
  });

  it.each<[string, Partial<PaletteServices>, [string, number, string][]]>([
    ['no active tab', { activePane: () => null }, [['Open a tab first.', 4000, 'warn']]],
    ['an empty transcript', { readTranscript: () => '' }, [['Nothing to save yet.', 4000, 'warn']]],
    ['no transcript', { readTranscript: () => null }, [['Nothing to save yet.', 4000, 'warn']]],
    ['a cancelled dialog', { saveDialog: async () => null }, []],
    ['a failed dialog', { saveDialog: () => Promise.reject('no dialog') }, []],
    ['a failed write', { saveTextFile: () => Promise.reject('write failed: disk full') }, [['write failed: disk full', 6000, 'warn']]],
  ])('saving a transcript with %s', async (_n, patch, want) => {
    const { svc, toasts } = services(patch);
    await saveTranscript(svc);
    expect(toasts).toEqual(want);
  });

  it('copies the detection log and confirms only a write that succeeded', async () => {
    const written: string[] = [];
    const ok = services({ writeClipboard: async (t) => void written.push(t) });
    await copyDetectionLog(ok.svc);
    expect(written).toEqual(['state=waiting reason=prompt\n---\ntail of output']);
    expect(ok.toasts).toEqual([['Detection log copied to clipboard', 4000, 'success']]);

    const failed = services({ writeClipboard: () => Promise.reject('clipboard unavailable') });
    await copyDetectionLog(failed.svc);
    expect(failed.toasts).toEqual([['clipboard unavailable', 6000, 'warn']]);

    const noProbe = services({ readProbe: () => null });
    await copyDetectionLog(noProbe.svc);
    expect(noProbe.toasts).toEqual([]);
  });
});
