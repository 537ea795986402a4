// The settings window and the palette in jsdom against the fake host: the control rules, the
// shortcut capture, snippets and the commands each control calls.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SettingsWindow, resetSettingsView } from '../../src/settings/SettingsWindow';
import { CommandPalette } from '../../src/palette/CommandPalette';
import { clampWindowPos, minutesFromField, pinnedName, shownStartupMode } from '../../src/settings/values';
import { snippetsToSave } from '../../src/settings/snippetEdit';
import { initialState, resetStoreTimers, SETTINGS_SAVE_DELAY_MS, useAppStore } from '../../src/store/appStore';
import { defaultSettings } from '../../src/store/defaults';
import { base64ToBytes } from '../../src/bridge/base64';
import { installFakeHost, type FakeHost } from './fakeHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('control rules', () => {
  it.each([
    ['5', 5],
    ['', 0],
    ['  ', 0],
    ['-3', 0],
    ['abc', 0],
    ['2.5', 3],
    ['0.4', 0],
    ['1e3', 1000],
    ['1e20', 0xffffffff],
    ['Infinity', 0],
  ])('a minutes field holding %j stores %s', (text, n) => {
    expect(minutesFromField(text)).toBe(n);
    expect(Number.isInteger(minutesFromField(text))).toBe(true);
  });

  it.each([
    [{ startupMode: '', restoreSessions: false }, 'none'],
    [{ startupMode: '', restoreSessions: true }, 'pinned'],
    [{ startupMode: 'restore', restoreSessions: false }, 'restore'],
  ])('start-up mode of %o shows %s', (s, mode) => expect(shownStartupMode(s)).toBe(mode));

  it.each([
    [-1000, -50, { left: -260, top: 0 }],
    [5000, 5000, { left: 1200, top: 756 }],
    [300, 200, { left: 300, top: 200 }],
  ])('the window dragged to %s,%s stays at %o', (l, t, want) => expect(clampWindowPos(l, t, 1280, 800)).toEqual(want));

  it('names pinned entries', () => {
    const servers = [{ id: 'a', name: '', host: 'h.example', path: null }, { id: 'b', name: 'B', host: '' }];
    expect(['local', 'a', 'b', 'gone'].map((e) => pinnedName(e, servers, 'Local Shell'))).toEqual(['Local Shell', 'h.example', 'B', 'gone']);
  });

  it('saves only rows that are not blank, texts untrimmed', () => {
    expect(snippetsToSave([{ id: '', name: '  ', body: '   ', sendEnter: true }])).toEqual([]);
    expect(snippetsToSave([
      { id: '1', name: ' a ', body: '', sendEnter: false },
      { id: '', name: '', body: ' ls ', sendEnter: true },
    ])).toEqual([
      { id: '1', name: ' a ', body: '', sendEnter: false },
      { id: '', name: '', body: ' ls ', sendEnter: true },
    ]);
  });
});

let host: FakeHost;
let root: Root | null = null;
let el: HTMLDivElement;
const S = () => useAppStore.getState();
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
});
const q = <T extends Element = HTMLElement>(sel: string) => el.querySelector(sel) as T;
const qa = (sel: string) => [...el.querySelectorAll<HTMLElement>(sel)];
const click = (e: Element) => act(async () => (e as HTMLElement).click());
const key = (init: KeyboardEventInit, target: EventTarget = window) =>
  act(async () => void target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));

/** Sets a form control's value the way React notices, then fires its event. */
async function setValue(input: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement, value: string, event = 'input') {
  const proto = Object.getPrototypeOf(input);
  Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(input, value);
  await act(async () => void input.dispatchEvent(new Event(event, { bubbles: true })));
}

async function mount() {
  el = document.createElement('div');
  document.body.appendChild(el);
  const r = (root = createRoot(el));
  await act(async () =>
    r.render(
      <>
        <SettingsWindow />
        <CommandPalette />
      </>,
    ),
  );
}

async function openSection(id: string) {
  if (!S().settingsOpen) await act(async () => S().toggleSettings(true));
  await settle();
  await click(q(`.settings-navitem[data-section="${id}"]`));
}

const toast = () => [S().toastMsg, S().toastVariant];

beforeEach(() => {
  localStorage.clear();
  resetStoreTimers();
  resetSettingsView();
  useAppStore.setState({ ...initialState(), locale: 'en', settings: defaultSettings('midnight') });
  host = installFakeHost({ context_menu_installed: false, config_path: '/home/me/.config/Quorlane/servers.toml' });
});
afterEach(async () => {
  vi.useRealTimers();
  if (!root) return;
  const r = root;
  root = null;
  await act(async () => r.unmount());
  el.remove();
});

describe('settings window', () => {
  it('remembers its section across closing and asks the verb state and the path at each opening', async () => {
    await mount();
    await openSection('about');
    expect(q('.config-path').textContent).toBe('/home/me/.config/Quorlane/servers.toml');
    await key({ key: 'Escape' });
    expect(S().settingsOpen).toBe(false);
    await act(async () => S().toggleSettings(true));
    await settle();
    expect(q('.settings-navitem.active').dataset.section).toBe('about');
    expect(host.callsOf('context_menu_installed')).toHaveLength(2);
    expect(host.callsOf('config_path')).toHaveLength(2);
  });

  it('greys the dependent boxes and shows copy-on-select ticked under smart right-click', async () => {
    await act(async () => S().updateSettings({ agentDetect: false, quickApprove: true, rightClick: 'smart', copyOnSelect: false }));
    await mount();
    await openSection('terminal');
    const box = (n: string) => q<HTMLInputElement>(`input[name="${n}"]`);
    expect([box('quickApprove').disabled, box('quickApprove').checked]).toEqual([true, true]);
    expect(box('notifyEnabled').disabled).toBe(true);
    expect(box('notifyAgentsOnly').disabled).toBe(false);
    expect([box('copyOnSelect').checked, box('copyOnSelect').disabled]).toEqual([true, true]);
    await click(box('notifyEnabled').closest('label')!.querySelector('input')!); // disabled: nothing changes
    expect(S().settings!.notifyEnabled).toBe(true);
  });

  it('stores whole minutes from the webhook fields and saves once after the last change', async () => {
    await act(async () => S().updateSettings({ webhookUrl: 'https://hook.example/x' }));
    await mount();
    await openSection('terminal');
    await settle();
    host.calls.length = 0;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const delay = q<HTMLInputElement>('input[name="webhookDelayMin"]');
    expect(delay.disabled).toBe(false);
    await setValue(delay, '5');
    expect(S().settings!.webhookDelayMin).toBe(5);
    await setValue(delay, '2.5');
    expect(S().settings!.webhookDelayMin).toBe(3);
    await setValue(q<HTMLInputElement>('input[name="webhookRepeatMin"]'), '-3');
    expect(S().settings!.webhookRepeatMin).toBe(0);
    await act(async () => void vi.advanceTimersByTime(SETTINGS_SAVE_DELAY_MS));
    const saved = host.callsOf('save_settings');
    expect(saved).toHaveLength(1);
    expect(saved[0].settings).toMatchObject({ webhookDelayMin: 3, webhookRepeatMin: 0, webhookUrl: 'https://hook.example/x' });
  });

  it('disables the webhook controls while the URL is blank and confirms a test only when it was delivered', async () => {
    await act(async () => S().updateSettings({ webhookUrl: '   ' }));
    await mount();
    await openSection('terminal');
    const test = q<HTMLButtonElement>('.webhook-field .btn');
    expect(test.disabled).toBe(true);
    expect(q<HTMLInputElement>('input[name="webhookDelayMin"]').disabled).toBe(true);
    await setValue(q<HTMLInputElement>('.webhook-input'), ' https://hook.example/x ');
    expect(S().settings!.webhookUrl).toBe(' https://hook.example/x ');
    host.replies.set('send_webhook', () => {
      throw 'webhook failed: 500';
    });
    await click(test);
    await settle();
    expect(host.callsOf('send_webhook')).toEqual([{ url: 'https://hook.example/x', text: '[Quorlane] webhook test ✓' }]);
    expect(toast()).toEqual(['webhook failed: 500', 'plain']);
    host.replies.set('send_webhook', null);
    await click(test);
    await settle();
    expect(toast()).toEqual(['Webhook delivered ✓', 'success']);
  });

  it('installs and removes the Explorer verb, keeping the box as it was when that fails', async () => {
    await mount();
    await openSection('terminal');
    const box = () => q<HTMLInputElement>('input[name="contextMenu"]');
    expect(box().checked).toBe(false);
    await click(box());
    await settle();
    expect(host.callsOf('set_context_menu')).toEqual([{ enabled: true }]);
    expect(box().checked).toBe(true);
    host.replies.set('set_context_menu', () => {
      throw 'registry: access denied';
    });
    await click(box());
    await settle();
    expect(box().checked).toBe(true);
    expect(toast()).toEqual(['registry: access denied', 'warn']);
  });

  it('sets the start-up mode together with restoreSessions', async () => {
    await act(async () => S().updateSettings({ startupMode: '', restoreSessions: false, pinnedServers: ['local', 'gone'] }));
    await mount();
    await openSection('startup');
    const sel = q<HTMLSelectElement>('select[name="startupMode"]');
    expect(sel.value).toBe('none');
    await setValue(sel, 'restore', 'change');
    expect(S().settings).toMatchObject({ startupMode: 'restore', restoreSessions: true });
    await setValue(sel, 'pinned', 'change');
    expect(S().settings).toMatchObject({ startupMode: 'pinned', restoreSessions: false });
    expect(qa('.pinned-name').map((e) => e.textContent)).toEqual(['Local Shell', 'gone']);
    await click(qa('.pinned-remove')[1]);
    expect(S().settings!.pinnedServers).toEqual(['local']);
  });

  it('asks before deleting uploaded images of the active server pane', async () => {
    host.replies.set('dialog:confirm', true);
    host.replies.set('clear_paste_images', 4);
    await act(async () => {
      const tab = S().openLocalTab('x');
      const t = S().tabs.find((x) => x.id === tab)!;
      S().setPane(tab, t.activePaneId, { kind: 'ssh', serverId: 'srv1', host: 'box.example' });
    });
    await mount();
    await openSection('terminal');
    await click(q('.paste-clear'));
    await settle();
    expect(String(host.callsOf('dialog:confirm')[0].message)).toContain('box.example');
    expect(host.callsOf('clear_paste_images')).toEqual([{ serverId: 'srv1' }]);
    expect(toast()).toEqual(['4 image(s) deleted', 'success']);
  });
});

describe('shortcut editor', () => {
  const row = (action: string) => q(`.sc-row[data-action="${action}"]`);

  it('moves Ctrl+K to the captured action and shows the palette key as None', async () => {
    await mount();
    await openSection('shortcuts');
    await click(row('gotoWaiting').querySelector('.sc-btn')!);
    expect(row('gotoWaiting').querySelector('kbd')!.className).toBe('listening');
    await key({ key: 'Shift' , shiftKey: true });
    await key({ key: 'K', shiftKey: true }); // no Ctrl or Alt: still listening
    expect(row('gotoWaiting').querySelector('kbd')!.className).toBe('listening');
    await key({ key: 'k', ctrlKey: true });
    expect(S().settings!.keybinds).toEqual({ togglePalette: '', gotoWaiting: 'ctrl+k' });
    expect(toast()).toEqual(['Moved Ctrl+K to this action', 'plain']);
    expect(row('togglePalette').querySelector('kbd')!.className).toBe('unbound');
    expect(row('gotoWaiting').querySelector('kbd')!.textContent).toBe('Ctrl+K');
    expect(S().paletteOpen).toBe(false); // the captured press reached nothing else
    // Reset on the row set to None brings the default back
    await click(row('togglePalette').querySelector('.sc-reset')!);
    expect(S().settings!.keybinds).toEqual({ gotoWaiting: 'ctrl+k' });
    expect(row('togglePalette').querySelector('kbd')!.textContent).toBe('Ctrl+K');
  });

  it('refuses Ctrl+3, and Escape ends a capture without closing the window', async () => {
    await mount();
    await openSection('shortcuts');
    await click(row('splitDown').querySelector('.sc-btn')!);
    await key({ key: '3', code: 'Digit3', ctrlKey: true });
    expect(toast()).toEqual(['Ctrl+1–9 is reserved for switching tabs', 'warn']);
    expect(S().settings!.keybinds).toEqual({});
    await click(row('splitDown').querySelector('.sc-btn')!);
    await key({ key: 'Escape' });
    expect(S().settingsOpen).toBe(true);
    expect(row('splitDown').querySelector('kbd')!.className).toBe('');
    await key({ key: 'Escape' });
    expect(S().settingsOpen).toBe(false);
  });

  it('binds Alt+K', async () => {
    await mount();
    await openSection('shortcuts');
    await click(row('splitDown').querySelector('.sc-btn')!);
    await key({ key: 'k', altKey: true });
    expect(S().settings!.keybinds).toEqual({ splitDown: 'alt+k' });
    expect(row('splitDown').querySelector('kbd')!.className).toBe('custom');
  });
});

describe('snippet editor', () => {
  it('edits a copy, saves the non-blank rows and reloads', async () => {
    useAppStore.setState({ snippets: [{ id: 'a', name: 'Build', body: 'make', sendEnter: false }] });
    host.replies.set('load_config', { settings: defaultSettings('midnight'), servers: [], folders: [], snippets: [
      { id: 'a', name: 'Build', body: 'make', sendEnter: false },
      { id: 'new-uuid', name: 'Deploy', body: './deploy', sendEnter: true },
    ] });
    await mount();
    await openSection('snippets');
    const save = () => q<HTMLButtonElement>('.snippet-actions .btn.primary');
    expect(save().disabled).toBe(true);
    await click(q('.snippet-actions .btn:not(.primary)'));
    await click(q('.snippet-actions .btn:not(.primary)'));
    const rows = qa('.snippet-item');
    expect(rows).toHaveLength(3);
    await setValue(rows[1].querySelector<HTMLInputElement>('.snippet-name')!, 'Deploy');
    await setValue(rows[1].querySelector<HTMLTextAreaElement>('.snippet-body')!, './deploy');
    await setValue(rows[2].querySelector<HTMLInputElement>('.snippet-name')!, '   ');
    await click(save());
    await settle();
    expect(host.callsOf('save_snippets')).toEqual([{ snippets: [
      { id: 'a', name: 'Build', body: 'make', sendEnter: false },
      { id: '', name: 'Deploy', body: './deploy', sendEnter: true },
    ] }]);
    expect(S().snippets.map((s) => s.id)).toEqual(['a', 'new-uuid']);
    expect(toast()).toEqual(['Snippets saved.', 'success']);
    expect(save().disabled).toBe(true);
    expect(qa('.snippet-item')).toHaveLength(3); // the blank row stays until the section is entered again
    await openSection('about');
    await openSection('snippets');
    expect(qa('.snippet-item')).toHaveLength(2);
  });
});

describe('snippet editor failures', () => {
  it('shows the error instead of success when the save fails, and keeps the edits unsaved', async () => {
    useAppStore.setState({ snippets: [] });
    host.replies.set('save_snippets', () => {
      throw 'write config: disk full';
    });
    host.replies.set('load_config', { settings: defaultSettings('midnight'), servers: [], folders: [], snippets: [] });
    await mount();
    await openSection('snippets');
    await click(q('.snippet-actions .btn:not(.primary)'));
    await setValue(q<HTMLInputElement>('.snippet-name'), 'ls');
    await click(q('.snippet-actions .btn.primary'));
    await settle();
    expect(toast()).toEqual(['write config: disk full', 'warn']);
    expect(host.callsOf('load_config')).toHaveLength(1); // reloaded: the store shows what is stored
    expect(q<HTMLButtonElement>('.snippet-actions .btn.primary').disabled).toBe(false);
    expect(q<HTMLInputElement>('.snippet-name').value).toBe('ls');
  });
});

describe('command palette', () => {
  it('opens empty, filters, moves with the arrows and runs a snippet in the active pane', async () => {
    useAppStore.setState({ snippets: [{ id: 'x', name: 'List files', body: 'ls -la', sendEnter: true }] });
    await act(async () => {
      const tab = S().openLocalTab('shell');
      const t = S().tabs.find((x) => x.id === tab)!;
      S().setPane(tab, t.activePaneId, { status: 'connected', sessionId: 'sess-1' });
    });
    await mount();
    await act(async () => S().togglePalette(true));
    await act(async () => new Promise<void>((r) => requestAnimationFrame(() => r())));
    const input = q<HTMLInputElement>('.palette-input');
    expect(document.activeElement).toBe(input);
    expect(q('.palette-item.active').dataset.id).toBe('new-local');
    await key({ key: 'ArrowUp' }, input);
    expect(q('.palette-item.active').dataset.id).toBe('new-local');
    await setValue(input, 'zzzz');
    expect(q('.palette-empty').textContent).toBe('No matches');
    await key({ key: 'Enter' }, input);
    expect(S().paletteOpen).toBe(true);
    await setValue(input, 'list fi');
    expect(q('.palette-item.active').dataset.id).toBe('snip-x');
    await key({ key: 'Enter' }, input);
    expect(S().paletteOpen).toBe(false);
    const sent = host.callsOf('ssh_send');
    expect(sent.map((x) => x.sessionId)).toEqual(['sess-1']);
    expect(new TextDecoder().decode(base64ToBytes(String(sent[0].b64)))).toBe('ls -la\n');
    // reopening empties the query
    await act(async () => S().togglePalette(true));
    expect(q<HTMLInputElement>('.palette-input').value).toBe('');
    await key({ key: 'Escape' }, q('.palette-input'));
    expect(S().paletteOpen).toBe(false);
  });
});
