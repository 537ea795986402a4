// Real terminal panes in jsdom with the emulator core, against the fake host: what the page lacks
// for the emulator, the views of every tab, and the moves the pane tests make.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { SplitView } from '../../src/terminal/SplitView';
import { loadTerminalPane } from '../../src/terminal/paneModule';
import { initialState, resetStoreTimers, useAppStore } from '../../src/store/appStore';
import { defaultSettings } from '../../src/store/defaults';
import { startSessionEvents } from '../../src/bridge/sessionEvents';
import { base64ToBytes, textToBase64 } from '../../src/bridge/base64';
import type { Settings } from '../../src/bridge/records';
import { installFakeHost, type FakeHost } from './fakeHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// What jsdom lacks for the emulator: media queries, size observers and a drawing context.
window.matchMedia ??= ((q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;
(globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class { observe() {} disconnect() {} unobserve() {} };
HTMLCanvasElement.prototype.getContext = (() => null) as never;

export let host: FakeHost;
export let el: HTMLDivElement;
let root: Root;
export const S = () => useAppStore.getState();

function View() {
  const tabs = useAppStore((s) => s.tabs);
  const active = useAppStore((s) => s.activeTabId);
  return (
    <>
      {tabs.map((t) => (
        <SplitView key={t.id} tabId={t.id} layout={t.layout} activePaneId={t.activePaneId} isActive={t.id === active} multi={false} />
      ))}
    </>
  );
}

/** A fresh store and view; local shells connect as sess-1, sess-2, … */
export async function mountPanes(settings: Settings = defaultSettings('midnight')): Promise<void> {
  let n = 0;
  // One host for the file: the session router subscribes once per page.
  host ??= installFakeHost();
  host.calls.length = 0;
  host.replies.clear();
  host.replies.set('local_connect', () => `sess-${++n}`);
  resetStoreTimers();
  useAppStore.setState({ ...initialState(), settings });
  await startSessionEvents();
  // The pane's own script, loaded before the first view as a shown pane would have it.
  await loadTerminalPane();
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<View />));
}

export async function unmountPanes(): Promise<void> {
  await act(async () => root.unmount());
  el.remove();
}

export const settle = () => act(async () => {
  for (let i = 0; i < 8; i++) await new Promise((r) => setTimeout(r, 5));
});
export const run = (fn: () => unknown) => act(async () => void fn());
export const sent = (id: string) =>
  host.callsOf('ssh_send').filter((a) => a.sessionId === id).map((a) => new TextDecoder().decode(base64ToBytes(a.b64 as string)));
export const output = (id: string, text: string) => act(async () => host.emit('ssh-data', { sessionId: id, b64: textToBase64(text) }));
export const textarea = (i = 0) => el.querySelectorAll<HTMLTextAreaElement>('.xterm-helper-textarea')[i];
export const key = (target: HTMLElement, k: string, mods: Partial<KeyboardEventInit> = {}, keyCode = 0) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: k, keyCode, bubbles: true, cancelable: true, ...mods }));
  });
/** The pane of the i-th tab, when that tab holds a single pane. */
export const paneOf = (i = 0) => {
  const l = S().tabs[i].layout;
  return l.type === 'pane' ? l.pane : null;
};
