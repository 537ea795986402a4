// The agent state of real terminal panes in jsdom, against the fake host: output and keys feed
// the detector, the timer publishes, the quick-reply bar answers, and a session that ends resets it.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { S, el, host, key, mountPanes, output, paneOf, run, sent, settle, textarea, unmountPanes } from './paneHarness';
import { defaultSettings } from '../../src/store/defaults';
import { readAgentProbe } from '../../src/agent/detector';
import { resetAlerts } from '../../src/agent/alerts';

const SPINNER = '\r\x1b[38;5;174m\u273b\x1b[39m Pondering\u2026 (esc to interrupt)';
const PROMPT = 'y\r\n'.repeat(700) + 'Do you want to proceed?\r\n\u276f 1. Yes\r\n  2. No\r\n';

const tick = () => act(async () => void (await vi.advanceTimersByTimeAsync(1500)));
const pane = paneOf;
const bar = () => el.querySelector('.approve-bar');

/** A local pane whose agent printed a spinner and then an approval prompt. */
async function waitingPane(id = 'sess-1') {
  await output(id, SPINNER);
  await tick();
  await output(id, PROMPT);
  await tick();
}

beforeEach(async () => {
  resetAlerts();
  // The agent's timer and clock only; the emulator keeps its real timeouts.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  await mountPanes({ ...defaultSettings('midnight'), quickApprove: true });
});

afterEach(async () => {
  await unmountPanes();
  vi.useRealTimers();
});

describe('agent state of a pane', { timeout: 20_000 }, () => {
  it('a spinner, then a prompt: working, then waiting with the bar; Enter sends one CR to its own session only', async () => {
    await run(() => S().openLocalTab('a'));
    await run(() => S().openLocalTab('b'));
    await settle();
    await run(() => S().toggleBroadcast(true));
    await output('sess-1', SPINNER);
    await tick();
    expect(pane(0)?.agentState).toBe('working');
    expect(bar()).toBeNull();
    await output('sess-1', PROMPT);
    await tick();
    expect(pane(0)?.agentState).toBe('waiting');
    expect(pane(1)?.agentState).toBeUndefined();
    expect(bar()?.closest('[data-pane-id]')?.getAttribute('data-pane-id')).toBe(pane(0)!.id);
    const buttons = [...el.querySelectorAll<HTMLButtonElement>('.approve-bar button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['1', '2', '3', 'Enter', 'Esc']);
    await act(async () => buttons[3].click());
    expect(sent('sess-1')).toEqual(['\r']);
    expect(sent('sess-2')).toEqual([]);
    expect(pane(0)?.agentState).toBe('working');
    expect(bar()).toBeNull();
    await act(async () => S().updateSettings({ quickApprove: false }));
    // The answered prompt waits no more; a new one does, without the bar now.
    await output('sess-1', 'done\r\n');
    await tick();
    expect(pane(0)?.agentState).toBe('working');
    await output('sess-1', 'Overwrite? ');
    await tick();
    expect(pane(0)?.agentState).toBe('waiting');
    expect(bar()).toBeNull();
  });

  it('a y/n question: the bar offers y and n, and y answers with its Enter', async () => {
    await run(() => S().openLocalTab('a'));
    await settle();
    await output('sess-1', SPINNER);
    await tick();
    await output('sess-1', '\r\x1b[2KApply the edit to 3 files? (y/n) ');
    await tick();
    const buttons = [...el.querySelectorAll<HTMLButtonElement>('.approve-bar button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['y', 'n', 'Enter', 'Esc']);
    await act(async () => buttons[0].click());
    expect(sent('sess-1')).toEqual(['y\r']);
    expect(bar()).toBeNull();
  });

  it('the bar\'s room is taken at the first agent cue and kept; a pane without one floats it', async () => {
    await run(() => S().openLocalTab('a'));
    await settle();
    const room = () => el.querySelector('.approve-room');
    await output('sess-1', 'plain output\r\n');
    expect(room()).toBeNull();
    await output('sess-1', SPINNER);
    expect(room()).not.toBeNull();
    await tick();
    await output('sess-1', PROMPT);
    await tick();
    expect(bar()?.parentElement).toBe(room());
    await act(async () => el.querySelector<HTMLButtonElement>('.approve-bar button')!.click());
    expect(bar()).toBeNull();
    expect(room()).not.toBeNull();
    // A plain shell's question: no room, the bar floats away from the cursor (on the first row).
    await run(() => S().openLocalTab('b'));
    await settle();
    await output('sess-2', 'Remove it? (y/n) ');
    await tick();
    const second = el.querySelectorAll('.terminal-wrap')[1];
    expect(second.querySelector('.approve-room')).toBeNull();
    expect(second.querySelector('.approve-bar')?.className).toBe('approve-bar float bottom');
  });

  it('the emulator\'s focus report after a question leaves the pane waiting', async () => {
    await run(() => S().openLocalTab('a'));
    await settle();
    await waitingPane();
    await output('sess-1', '\x1b[?1004h');
    await settle();
    await act(async () => {
      textarea().dispatchEvent(new FocusEvent('blur'));
      textarea().dispatchEvent(new FocusEvent('focus'));
    });
    expect(sent('sess-1')).toContain('\x1b[I');
    await tick();
    expect(pane()?.agentState).toBe('waiting');
  });

  it('typed keys end the wait, the pane\'s own pastes do not', async () => {
    host.replies.set('clipboard:read_text', 'pasted');
    await run(() => S().openLocalTab('a'));
    await settle();
    await output('sess-1', 'Remove it? (y/n) ');
    await tick();
    expect(pane()?.agentState).toBe('waiting');
    await key(textarea(), 'V', { ctrlKey: true, shiftKey: true });
    await settle();
    expect(sent('sess-1')).toEqual(['pasted']);
    await tick();
    expect(pane()?.agentState).toBe('waiting');
    await key(textarea(), 'Enter', {}, 13);
    await tick();
    expect(pane()?.agentState).toBe('working');
    // A plain shell never showed an agent cue: idle after 4 s, never stalled.
    await act(async () => void (await vi.advanceTimersByTimeAsync(10 * 60_000)));
    expect(pane()?.agentState).toBe('idle');
  });

  it('a reconnect carries the state over; the bar waits for the connection', async () => {
    await run(() => S().openLocalTab('a'));
    await settle();
    await waitingPane();
    let finish: (id: string) => void = () => {};
    host.replies.set('local_connect', () => new Promise<string>((r) => (finish = r)));
    await act(async () => host.emit('ssh-closed', { sessionId: 'sess-1', reason: 'closed' }));
    await settle();
    expect(pane()).toMatchObject({ status: 'connecting', agentState: 'waiting' });
    expect(bar()).toBeNull();
    await act(async () => finish('sess-2'));
    await settle();
    await tick();
    expect(pane()).toMatchObject({ status: 'connected', agentState: 'waiting' });
    expect(bar()).not.toBeNull();
  });

  it.each([
    ['a close without auto-reconnect', 'closed'],
    ['a cancelled reconnect', 'cancel'],
    ['a connect failure of the reconnect', 'failure'],
  ])('%s resets the state', async (_, how) => {
    await run(() => S().updateSettings({ autoReconnect: how !== 'closed' }));
    await run(() => S().openLocalTab('a'));
    await settle();
    await waitingPane();
    const id = pane()!.id;
    expect(readAgentProbe(id)?.state).toBe('waiting');
    if (how === 'cancel') host.replies.set('local_connect', () => new Promise<string>(() => {}));
    if (how === 'failure') {
      host.replies.set('local_connect', () => {
        throw 'jump host: HOST_KEY_CHANGED:box:22:ssh-ed25519 SHA256:abc';
      });
      host.replies.set('dialog:confirm', false);
    }
    await act(async () => host.emit('ssh-closed', { sessionId: 'sess-1', reason: 'closed' }));
    await settle();
    if (how === 'cancel') await act(async () => el.querySelector<HTMLButtonElement>('.retry-pill button')!.click());
    expect(pane()?.agentState).toBeUndefined();
    expect(pane()?.status).toBe(how === 'failure' ? 'error' : 'closed');
    expect(readAgentProbe(id)?.state).toBe('idle');
  });

  it('the probe goes with the pane', async () => {
    await run(() => S().openLocalTab('a'));
    await settle();
    const id = pane()!.id;
    await output('sess-1', SPINNER);
    expect(readAgentProbe(id)).toMatchObject({ state: 'idle', reason: 'agent-cue' });
    await run(() => S().closeTab(S().tabs[0].id));
    expect(readAgentProbe(id)).toBeNull();
  });
});
