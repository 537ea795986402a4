// A pane's agent timer with fake timers: what it publishes, the notifications with their
// throttle and the webhook lines with delay, repeat and the window-wide 15 s batch.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AGENT_TICK_MS, STALL_MS } from '../../src/agent/detector';
import { PaneAgent, type PaneAgentHost } from '../../src/agent/paneAgent';
import { WEBHOOK_BATCH_MS, resetAlerts, type AlertEnv } from '../../src/agent/alerts';
import type { Settings } from '../../src/bridge/records';
import type { Pane } from '../../src/tabs/types';
import { base64ToBytes } from '../../src/bridge/base64';
import { installFakeHost, type FakeHost } from './fakeHost';

const enc = (s: string) => new TextEncoder().encode(s);
const SPINNER = '\x1b[38;5;174m\u273b\x1b[39m Thinking\u2026 (esc to interrupt)';
const PROMPT = 'x'.repeat(2000) + '\r\nDo you want to proceed?\r\n\u276f 1. Yes\r\n  2. No\r\n';
const ASKED_AGAIN = '\r\nDo you want to proceed?\r\n\u276f 1. Yes\r\n';
const MIN = 60_000;

let host: FakeHost;
let window_ = { focused: false, activeTabId: 'other' as string | null };
let settings: Partial<Settings>;
const agents: PaneAgent[] = [];

interface Fixture {
  agent: PaneAgent;
  pane: Pane;
  published: (string | undefined)[];
}

function makePane(id: string, title = `Tab ${id}`): Fixture {
  const fx = { pane: { id, kind: 'local', title, status: 'connected', sessionId: `s-${id}` } as Pane, published: [] } as unknown as Fixture;
  const env = (): AlertEnv => ({
    settings,
    windowFocused: window_.focused,
    activeTabId: window_.activeTabId,
    tabTitle: title,
    text: (k) => (k === 'notify.waiting' ? 'Waiting for input' : 'Stalled (2min+ silent)'),
  });
  const h: PaneAgentHost = {
    paneId: id,
    tabId: `t-${id}`,
    pane: () => fx.pane,
    setPane: (patch) => {
      fx.pane = { ...fx.pane, ...patch };
      if ('agentState' in patch) fx.published.push(patch.agentState);
    },
    settings: () => settings,
    alertEnv: env,
  };
  fx.agent = new PaneAgent(h);
  agents.push(fx.agent);
  return fx;
}

const tick = (n = 1) => vi.advanceTimersByTimeAsync(n * AGENT_TICK_MS);
const notes = () => host.callsOf('notification:send');
const hooks = () => host.callsOf('send_webhook');
/** An agent pane whose prompt is pending: a working cue first, the prompt 2,000 characters later. */
function waitingAgent(fx: Fixture) {
  fx.agent.output(enc(SPINNER));
  fx.agent.output(enc(PROMPT));
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  host = installFakeHost({ 'notification:is_permission_granted': true });
  resetAlerts();
  window_ = { focused: false, activeTabId: 'other' };
  settings = { agentDetect: true, notifyEnabled: true, notifyAgentsOnly: true, webhookUrl: '', webhookDelayMin: 0, webhookRepeatMin: 0 };
});

afterEach(() => {
  for (const a of agents.splice(0)) a.dispose();
  vi.useRealTimers();
});

describe('agent-state timer', () => {
  it('publishes only on a change, from the tick after the cue', async () => {
    const fx = makePane('a');
    fx.agent.output(enc(SPINNER));
    expect(fx.published).toEqual([]);
    await tick();
    expect(fx.published).toEqual(['working']);
    await tick();
    expect(fx.published).toEqual(['working']);
    fx.agent.output(enc(PROMPT));
    await tick();
    expect(fx.published).toEqual(['working', 'waiting']);
    // A keystroke: working at the next tick, idle once 4 s have passed without activity.
    fx.agent.typed();
    await tick();
    expect(fx.published.at(-1)).toBe('working');
    await tick(3);
    expect(fx.published.at(-1)).toBe('idle');
    // Its last output was its question: silent for more than two minutes, it has finished, not stalled.
    await vi.advanceTimersByTimeAsync(STALL_MS);
    expect(fx.published.at(-1)).toBe('idle');
    // Silent for more than two minutes after a working chunk: stalled.
    fx.agent.output(enc(SPINNER));
    await vi.advanceTimersByTimeAsync(STALL_MS + 2 * AGENT_TICK_MS);
    expect(fx.published.slice(-3)).toEqual(['working', 'idle', 'stalled']);
  });

  it('does nothing while the pane is not connected, and carries its state over a reconnect', async () => {
    const fx = makePane('a');
    fx.pane = { ...fx.pane, status: 'connecting' };
    waitingAgent(fx);
    await tick(3);
    expect(fx.published).toEqual([]);
    fx.pane = { ...fx.pane, status: 'connected' };
    await tick();
    expect(fx.published).toEqual(['waiting']);
  });

  it('with detection off, removes a published state and publishes no prompt', async () => {
    const fx = makePane('a');
    waitingAgent(fx);
    await tick();
    settings.agentDetect = false;
    await tick();
    expect(fx.published).toEqual(['waiting', undefined]);
    fx.agent.output(enc('Proceed?'));
    await tick(2);
    expect(fx.published).toEqual(['waiting', undefined]);
    // Turned back on: resumes from the flags gathered meanwhile.
    settings.agentDetect = true;
    await tick();
    expect(fx.published.at(-1)).toBe('waiting');
  });

  it('a quick reply publishes working at once and sends only to its own session', async () => {
    const fx = makePane('a');
    waitingAgent(fx);
    await tick();
    const focus = vi.fn();
    fx.agent.quickReply('\r', fx.pane.sessionId, focus);
    expect(fx.published.at(-1)).toBe('working');
    expect(focus).toHaveBeenCalledOnce();
    const sends = host.callsOf('ssh_send');
    expect(sends.map((a) => [a.sessionId, [...base64ToBytes(a.b64 as string)]])).toEqual([['s-a', [13]]]);
    // Without a session nothing happens.
    fx.agent.quickReply('1', undefined, focus);
    expect(host.callsOf('ssh_send')).toHaveLength(1);
  });
});

describe('notifications', () => {
  it('are raised only when the user is not looking at the tab', async () => {
    const fx = makePane('a', 'build box');
    window_ = { focused: true, activeTabId: 't-a' };
    waitingAgent(fx);
    await tick();
    expect(notes()).toEqual([]);
    const fy = makePane('b', 'other box');
    waitingAgent(fy);
    await tick();
    expect(notes()).toEqual([{ title: 'Waiting for input', body: 'other box' }]);
  });

  it('at most one per pane and kind in 10 s, however often the state flips', async () => {
    const fx = makePane('a');
    waitingAgent(fx);
    for (let i = 0; i < 6; i++) {
      await tick();
      fx.agent.typed(); // working at the next tick
      await tick();
      fx.agent.output(enc(ASKED_AGAIN)); // the agent asks again: waiting again
    }
    // 18 s of flipping: fired at 1.5 s and again after the 10 s throttle, at 13.5 s.
    expect(fx.published.filter((s) => s === 'waiting')).toHaveLength(6);
    expect(notes()).toHaveLength(2);
  });

  it('a stalled agent notifies with its own kind', async () => {
    const fx = makePane('a');
    fx.agent.output(enc(SPINNER));
    await vi.advanceTimersByTimeAsync(STALL_MS + 3 * AGENT_TICK_MS);
    expect(fx.published.at(-1)).toBe('stalled');
    expect(notes()).toEqual([{ title: 'Stalled (2min+ silent)', body: 'Tab a' }]);
  });

  it('a refused permission is asked once and remembered', async () => {
    host.replies.set('notification:is_permission_granted', false);
    host.replies.set('notification:request_permission', 'denied');
    const a = makePane('a');
    const b = makePane('b');
    waitingAgent(a);
    waitingAgent(b);
    await tick();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.callsOf('notification:request_permission')).toHaveLength(1);
    expect(notes()).toEqual([]);
  });
});

describe('alerts allowed', () => {
  it.each([
    ['agents only: a plain shell prompt raises nothing', { notifyAgentsOnly: true }, false, 0],
    ['agents only off: a plain shell prompt raises both', { notifyAgentsOnly: false }, false, 1],
    ['an agent pane raises both', { notifyAgentsOnly: true }, true, 1],
    ['notifications off: nothing even for an agent', { notifyEnabled: false }, true, 0],
  ])('%s', async (_, patch, agent, expected) => {
    Object.assign(settings, patch, { webhookUrl: 'http://127.0.0.1:9/hook' });
    const fx = makePane('a');
    if (agent) fx.agent.output(enc(SPINNER));
    fx.agent.output(enc(agent ? PROMPT : 'Delete it? (y/n) '));
    await tick();
    // The prompt is published either way: dots, badge and the quick-reply bar follow it.
    expect(fx.published.at(-1)).toBe('waiting');
    await vi.advanceTimersByTimeAsync(WEBHOOK_BATCH_MS);
    expect([notes().length, hooks().length]).toEqual([expected, expected]);
  });
});

describe('webhook', () => {
  beforeEach(() => {
    settings.webhookUrl = '  https://hooks.example/a  ';
  });

  it('two panes waiting within 15 s go out as one request to the later URL', async () => {
    const a = makePane('a', 'alpha');
    const b = makePane('b', 'beta');
    waitingAgent(a);
    await tick();
    settings.webhookUrl = 'https://hooks.example/b';
    await vi.advanceTimersByTimeAsync(5000);
    waitingAgent(b);
    await tick();
    expect(hooks()).toEqual([]);
    await vi.advanceTimersByTimeAsync(WEBHOOK_BATCH_MS);
    expect(hooks()).toEqual([{
      url: 'https://hooks.example/b',
      text: '[Quorlane] alpha \u2014 Waiting for input\n[Quorlane] beta \u2014 Waiting for input',
    }]);
  });

  it('delay 0 and repeat 0: one line per attention spell, at its first tick', async () => {
    const a = makePane('a', 'alpha');
    waitingAgent(a);
    await tick();
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(hooks()).toHaveLength(1);
    // The spell ends with a keystroke; a new prompt starts a new one.
    a.agent.typed();
    await tick();
    a.agent.output(enc(ASKED_AGAIN));
    await tick();
    await vi.advanceTimersByTimeAsync(WEBHOOK_BATCH_MS);
    expect(hooks()).toHaveLength(2);
  });

  it('delay 2 and repeat 5: the first line after 2 minutes, then every 5 minutes', async () => {
    Object.assign(settings, { webhookDelayMin: 2, webhookRepeatMin: 5 });
    const a = makePane('a', 'alpha');
    waitingAgent(a);
    const start = Date.now();
    const sentAt: number[] = [];
    host.replies.set('send_webhook', () => void sentAt.push(Date.now() - start));
    await vi.advanceTimersByTimeAsync(13 * MIN);
    // Queued at the first tick at or after 2 min, and 5 and 10 min after that; each 15 s later on the wire.
    const queued = [2 * MIN + AGENT_TICK_MS, 7 * MIN + AGENT_TICK_MS, 12 * MIN + AGENT_TICK_MS];
    expect(sentAt).toEqual(queued.map((t) => t + WEBHOOK_BATCH_MS));
  });

  it('a focused window holds the line back; losing the focus after the delay sends it at the next tick', async () => {
    Object.assign(settings, { webhookDelayMin: 2 });
    window_.focused = true;
    const a = makePane('a', 'alpha');
    waitingAgent(a);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(hooks()).toEqual([]);
    window_.focused = false;
    await tick();
    await vi.advanceTimersByTimeAsync(WEBHOOK_BATCH_MS);
    expect(hooks()).toEqual([{ url: 'https://hooks.example/a', text: '[Quorlane] alpha \u2014 Waiting for input' }]);
  });

  it('a failed request loses its lines without a retry', async () => {
    host.replies.set('send_webhook', () => {
      throw 'webhook: connection refused';
    });
    const a = makePane('a');
    waitingAgent(a);
    await tick();
    await vi.advanceTimersByTimeAsync(3 * WEBHOOK_BATCH_MS);
    expect(hooks()).toHaveLength(1);
  });
});
