// Key combinations, the two resolvers and the shortcut capture, over plain key events.
import { describe, expect, it } from 'vitest';
import {
  comboFromEvent, formatCombo, resolveTerminalAction, resolveWindowAction, tabNumberFromEvent, type KeyLike, type Keybinds,
} from '../../src/keys/keybinds';
import { captureStep, keyCap, withoutBinding } from '../../src/settings/shortcuts';
import { runKeyAction } from '../../src/store/keyActions';
import { localShellTitle, setAutomaticShell } from '../../src/tabs/shellTitle';
import { initialState, useAppStore } from '../../src/store/appStore';
import { defaultSettings } from '../../src/store/defaults';

/** "ctrl+shift+k" style shorthand; a "meta" part presses Meta instead of Ctrl. */
function ev(spec: string, code?: string): KeyLike {
  const parts = spec.split('+');
  const key = spec.endsWith('++') ? '+' : parts[parts.length - 1];
  const mods = new Set(parts.slice(0, -1));
  return { key, code, ctrlKey: mods.has('ctrl'), metaKey: mods.has('meta'), shiftKey: mods.has('shift'), altKey: mods.has('alt') };
}

describe('combination text', () => {
  it.each<[KeyLike, string | null]>([
    [ev('ctrl+k'), 'ctrl+k'],
    [ev('ctrl+K'), 'ctrl+k'],
    [ev('meta+k'), 'ctrl+k'],
    [ev('ctrl+shift+Tab'), 'ctrl+shift+tab'],
    [ev('ctrl+alt+x'), 'ctrl+alt+x'],
    [ev('alt+F5'), 'alt+f5'],
    [ev('ctrl+shift+|'), 'ctrl+shift+\\'],
    [ev('ctrl+ '), 'ctrl+space'],
    [ev('ctrl+,'), 'ctrl+,'],
    [ev('ctrl+ArrowLeft'), 'ctrl+arrowleft'],
    [ev('ctrl+Control'), null],
    [ev('shift+Shift'), null],
    [ev('alt+Alt'), null],
    [ev('meta+Meta'), null],
  ])('%o gives %s', (e, combo) => expect(comboFromEvent(e)).toBe(combo));

  it.each([
    ['ctrl+shift+a', 'Ctrl+Shift+A'],
    ['ctrl+,', 'Ctrl+,'],
    ['ctrl+shift+\\', 'Ctrl+Shift+\\'],
    ['ctrl+pagedown', 'Ctrl+PgDn'],
    ['ctrl+pageup', 'Ctrl+PgUp'],
    ['ctrl+shift+tab', 'Ctrl+Shift+Tab'],
    ['alt+space', 'Alt+Space'],
    ['alt+enter', 'Alt+enter'],
    ['ctrl+arrowleft', 'Ctrl+arrowleft'],
    ['ctrl++', 'Ctrl++'],
  ])('%s shows as %s', (combo, shown) => expect(formatCombo(combo)).toBe(shown));
});

describe('tab numbers', () => {
  it.each<[KeyLike, number | null]>([
    [ev('ctrl+3', 'Digit3'), 3],
    [ev('ctrl+#', 'Digit3'), 3], // the layout's character for the top-row key does not matter
    [ev('meta+1', 'Digit1'), 1],
    [ev('ctrl+7', 'Numpad7'), 7],
    [ev('ctrl+0', 'Digit0'), null],
    [ev('ctrl+shift+3', 'Digit3'), null],
    [ev('ctrl+alt+3', 'Digit3'), null],
    [ev('3', 'Digit3'), null],
  ])('%o gives %s', (e, n) => expect(tabNumberFromEvent(e)).toBe(n));
});

describe('resolvers', () => {
  const none: Keybinds = {};
  // [keybinds, key, window action, terminal action]
  it.each<[Keybinds, KeyLike, string | null, string | null]>([
    [none, ev('ctrl+k'), 'togglePalette', null],
    [none, ev('meta+k'), 'togglePalette', null],
    [none, ev('ctrl+shift+k'), null, 'togglePalette'],
    [none, ev('ctrl+b'), 'toggleSidebar', null],
    [none, ev('ctrl+shift+b'), null, 'toggleSidebar'],
    [none, ev('ctrl+t'), 'newLocal', null],
    [none, ev('ctrl+shift+t'), null, 'newLocal'],
    [none, ev('ctrl+w'), 'closeTab', null],
    [none, ev('ctrl+shift+w'), null, 'closeTab'],
    [none, ev('ctrl+,'), 'openSettings', 'openSettings'],
    [none, ev('ctrl+Tab'), 'nextTab', 'nextTab'],
    [none, ev('ctrl+shift+Tab'), 'prevTab', 'prevTab'],
    [none, ev('ctrl+shift+|'), 'splitRight', 'splitRight'],
    [none, ev('ctrl+shift+D'), 'splitDown', 'splitDown'],
    [none, ev('ctrl+shift+A'), 'gotoWaiting', 'gotoWaiting'],
    [none, ev('ctrl+PageDown'), 'nextTab', 'nextTab'],
    [none, ev('ctrl+shift+PageUp'), 'prevTab', 'prevTab'],
    [none, ev('ctrl+alt+PageDown'), null, null],
    [none, ev('ctrl+x'), null, null],
    [none, ev('ctrl+Control'), null, null],
    // an explicit entry equal to the default acts inside a terminal too
    [{ closeTab: 'ctrl+w' }, ev('ctrl+w'), 'closeTab', 'closeTab'],
    // rebinding the palette
    [{ togglePalette: 'ctrl+p' }, ev('ctrl+p'), 'togglePalette', 'togglePalette'],
    [{ togglePalette: 'ctrl+p' }, ev('ctrl+k'), null, null],
    [{ togglePalette: 'ctrl+p' }, ev('ctrl+shift+k'), null, 'togglePalette'],
    // unbound Ctrl+Tab; PageDown stays
    [{ nextTab: '' }, ev('ctrl+Tab'), null, null],
    [{ nextTab: '' }, ev('ctrl+PageDown'), 'nextTab', 'nextTab'],
    [{ nextTab: 'ctrl+j' }, ev('ctrl+PageDown'), 'nextTab', 'nextTab'],
    // a user binding of the PageDown combination wins over the fixed pair
    [{ splitDown: 'ctrl+pagedown' }, ev('ctrl+PageDown'), 'splitDown', 'splitDown'],
    // duplicates from a hand-edited file: table order outside, map order inside
    [{ splitDown: 'ctrl+j', toggleSidebar: 'ctrl+j' }, ev('ctrl+j'), 'toggleSidebar', 'splitDown'],
    // an entry beats another action's default
    [{ gotoWaiting: 'ctrl+b' }, ev('ctrl+b'), 'gotoWaiting', 'gotoWaiting'],
    // a name that is not an action still resolves inside a terminal
    [{ bogus: 'ctrl+q' }, ev('ctrl+q'), null, 'bogus'],
  ])('%o %o: window %s, terminal %s', (binds, e, win, term) => {
    expect(resolveWindowAction(e, binds)).toBe(win);
    expect(resolveTerminalAction(e, binds)).toBe(term);
  });

  it('reads no configuration as the empty map', () => {
    expect(resolveWindowAction(ev('ctrl+k'), null)).toBe('togglePalette');
    expect(resolveTerminalAction(ev('ctrl+shift+k'), undefined)).toBe('togglePalette');
  });
});

describe('shortcut capture', () => {
  it.each<[string, Keybinds, KeyLike, ReturnType<typeof captureStep>]>([
    ['Escape ends it', {}, ev('Escape'), { kind: 'cancel' }],
    ['a lone modifier keeps listening', {}, ev('ctrl+Control'), { kind: 'listen' }],
    ['Shift+K keeps listening', {}, ev('shift+K'), { kind: 'listen' }],
    ['a plain key keeps listening', {}, ev('k'), { kind: 'listen' }],
    ['Ctrl+3 is reserved', {}, ev('ctrl+3'), { kind: 'reserved' }],
    ['Meta+3 is reserved', {}, ev('meta+3'), { kind: 'reserved' }],
    ['Ctrl+Shift+3 binds', {}, ev('ctrl+shift+#'), { kind: 'assign', keybinds: { gotoWaiting: 'ctrl+shift+#' }, combo: 'ctrl+shift+#', moved: false }],
    ['Alt+K binds', {}, ev('alt+k'), { kind: 'assign', keybinds: { gotoWaiting: 'alt+k' }, combo: 'alt+k', moved: false }],
    ['Ctrl+K moves from the palette', {}, ev('ctrl+k'),
      { kind: 'assign', keybinds: { togglePalette: '', gotoWaiting: 'ctrl+k' }, combo: 'ctrl+k', moved: true }],
    ['a rebound action gives up its entry', { splitDown: 'ctrl+j' }, ev('ctrl+j'),
      { kind: 'assign', keybinds: { splitDown: '', gotoWaiting: 'ctrl+j' }, combo: 'ctrl+j', moved: true }],
    ['an unbound action is not touched', { togglePalette: '' }, ev('ctrl+k'),
      { kind: 'assign', keybinds: { togglePalette: '', gotoWaiting: 'ctrl+k' }, combo: 'ctrl+k', moved: false }],
    ['the own default takes nothing away', {}, ev('ctrl+shift+A'),
      { kind: 'assign', keybinds: { gotoWaiting: 'ctrl+shift+a' }, combo: 'ctrl+shift+a', moved: false }],
    ['Shift+Backslash on a US layout takes splitRight', {}, ev('ctrl+shift+|'),
      { kind: 'assign', keybinds: { splitRight: '', gotoWaiting: 'ctrl+shift+\\' }, combo: 'ctrl+shift+\\', moved: true }],
  ])('capturing gotoWaiting: %s', (_name, binds, e, step) => expect(captureStep('gotoWaiting', e, binds)).toEqual(step));

  it('leaves the old map alone', () => {
    const binds = { nextTab: 'ctrl+j' };
    captureStep('prevTab', ev('ctrl+j'), binds);
    expect(binds).toEqual({ nextTab: 'ctrl+j' });
  });

  it.each<[Keybinds, boolean, ReturnType<typeof keyCap>]>([
    [{}, false, { cls: '', combo: 'ctrl+k' }],
    [{ togglePalette: '' }, false, { cls: 'unbound', combo: null }],
    [{ togglePalette: 'ctrl+p' }, false, { cls: 'custom', combo: 'ctrl+p' }],
    [{ togglePalette: 'ctrl+k' }, false, { cls: 'custom', combo: 'ctrl+k' }],
    [{ togglePalette: 'ctrl+p' }, true, { cls: 'listening', combo: null }],
  ])('the palette key cap with %o (capturing %s)', (binds, capturing, cap) => expect(keyCap('togglePalette', binds, capturing)).toEqual(cap));

  it('Reset on a row set to None brings the default back', () => {
    const binds = withoutBinding({ togglePalette: '', nextTab: 'ctrl+j' }, 'togglePalette');
    expect(binds).toEqual({ nextTab: 'ctrl+j' });
    expect(resolveWindowAction(ev('ctrl+k'), binds)).toBe('togglePalette');
  });
});

describe('running key actions', () => {
  it.each([
    ['', null, 'PowerShell'],
    ['', 'bash', 'bash'],
    ['', '/usr/bin/zsh', 'zsh'],
    ['pwsh.exe', 'bash', 'pwsh'],
    ['C:\\Windows\\System32\\cmd.exe', null, 'cmd'],
    ['  wsl.exe ', null, 'wsl'],
    ['/opt/fish', 'bash', 'fish'],
  ])('a new local tab with defaultShell %j and the automatic shell %j is titled %s', (configured, automatic, title) => {
    setAutomaticShell(automatic);
    expect(localShellTitle(configured)).toBe(title);
  });

  it('runs each action through the store and ignores other names', () => {
    setAutomaticShell('bash');
    useAppStore.setState({ ...initialState(), settings: defaultSettings('midnight') });
    runKeyAction('togglePalette');
    runKeyAction('openSettings');
    runKeyAction('openSettings'); // opens, never closes
    runKeyAction('newLocal');
    runKeyAction('bogus');
    const s = useAppStore.getState();
    expect([s.paletteOpen, s.settingsOpen]).toEqual([true, true]);
    expect(s.tabs.map((t) => t.title)).toEqual(['bash']);
    runKeyAction('togglePalette');
    runKeyAction('closeTab');
    expect([useAppStore.getState().paletteOpen, useAppStore.getState().tabs.length]).toEqual([false, 0]);
    setAutomaticShell(null);
  });
});
