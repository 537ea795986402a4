// The main window's key listener in jsdom: a bound key runs its action, text fields keep their
// keys, and local tabs are titled after the shell the host reports.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { initialState, resetStoreTimers, useAppStore } from '../../src/store/appStore';
import { defaultSettings } from '../../src/store/defaults';
import { resetSavedTabsMemory } from '../../src/tabs/persistence';
import { setAutomaticShell } from '../../src/tabs/shellTitle';
import { installFakeHost } from './fakeHost';

vi.mock('../../src/terminal/TerminalPane', () => ({ TerminalPane: () => null }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;
const S = () => useAppStore.getState();
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
});
const press = (init: KeyboardEventInit, target: EventTarget = document.body) =>
  act(async () => void target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));

beforeEach(async () => {
  localStorage.clear();
  resetStoreTimers();
  resetSavedTabsMemory();
  setAutomaticShell(null);
  useAppStore.setState(initialState());
  installFakeHost({
    load_config: { settings: { ...defaultSettings('midnight'), restoreSessions: false }, servers: [], folders: [], snippets: [] },
    'app:default_shell': 'zsh',
  });
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<App />));
  await settle();
});
afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
});

describe('window keys', () => {
  it('run the bound action outside text fields', async () => {
    await press({ key: 'k', ctrlKey: true });
    expect(S().paletteOpen).toBe(true);
    await act(async () => S().togglePalette(false));
    await press({ key: ',', ctrlKey: true });
    expect(S().settingsOpen).toBe(true);
    await act(async () => S().toggleSettings(false));
    await press({ key: 't', ctrlKey: true });
    await press({ key: 't', metaKey: true });
    expect(S().tabs.map((t) => t.title)).toEqual(['zsh', 'zsh']);
    await press({ key: '1', code: 'Digit1', ctrlKey: true });
    expect(S().activeTabId).toBe(S().tabs[0].id);
    await press({ key: 'w', ctrlKey: true });
    expect(S().tabs).toHaveLength(1);
  });

  it('leave keys typed in a text field alone', async () => {
    const field = document.createElement('input');
    el.appendChild(field);
    const e = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true });
    await act(async () => void field.dispatchEvent(e));
    expect(S().paletteOpen).toBe(false);
    expect(e.defaultPrevented).toBe(false);
  });

  it('follow a rebinding at the next press', async () => {
    await act(async () => S().updateSettings({ keybinds: { togglePalette: 'ctrl+p' } }));
    await press({ key: 'k', ctrlKey: true });
    expect(S().paletteOpen).toBe(false);
    await press({ key: 'p', ctrlKey: true });
    expect(S().paletteOpen).toBe(true);
  });

  it('open a local shell from the welcome view, titled after the shell the host starts', async () => {
    await press({ key: 's' });
    expect(S().tabs.map((t) => t.title)).toEqual(['zsh']);
    await act(async () => S().updateSettings({ defaultShell: 'pwsh.exe' }));
    await press({ key: 't', ctrlKey: true });
    expect(S().tabs.map((t) => t.title)).toEqual(['zsh', 'pwsh']);
  });
});
