// A pane's agent-state duties: feed its output and keystrokes to its detector, tick every
// AGENT_TICK_MS to publish the derived state on the pane record, raise the alerts, answer a
// quick reply. The pane view creates one with its emulator and disposes of it with itself.
import { api } from '../bridge/api';
import { textToBase64 } from '../bridge/base64';
import type { Settings } from '../bridge/records';
import type { AgentState, Pane } from '../tabs/types';
import { AGENT_TICK_MS, registerAgentProbe, unregisterAgentProbe, type PromptChoices } from './detector';
import { PaneDetector } from './paneDetector';
import { notificationStep, webhookStep, type AlertEnv } from './alerts';

/** What the agent needs of the pane and the window, read at call time. */
export interface PaneAgentHost {
  paneId: string;
  tabId: string;
  pane(): Pane | null;
  setPane(patch: Partial<Pane>): void;
  settings(): Partial<Settings> | null;
  alertEnv(): AlertEnv;
  now?(): number;
  /** The pane showed its first working cue: it runs an agent. */
  agentSeen?(): void;
  /** The choices of the question the pane is about to wait on, told before "waiting" is published. */
  choices?(choices: PromptChoices): void;
}

export class PaneAgent {
  readonly detector = new PaneDetector();
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly host: PaneAgentHost) {
    registerAgentProbe(host.paneId, () => this.detector.snapshot());
    this.timer = setInterval(() => this.tick(), AGENT_TICK_MS);
  }

  private now(): number {
    return this.host.now?.() ?? Date.now();
  }

  output(bytes: Uint8Array): void {
    const seen = this.detector.sawAgentCue;
    this.detector.feed(bytes, this.now());
    if (!seen && this.detector.sawAgentCue) this.host.agentSeen?.();
  }

  /** What the user typed into the pane's emulator: it answers the question shown. */
  typed(): void {
    this.detector.answered(this.now());
  }

  /**
   * What the emulator sends by itself (focus, cursor, device and mouse reports): activity, but no
   * answer, so a click into the pane to read the question leaves it waiting.
   */
  report(): void {
    this.detector.activity(this.now());
  }

  /** The session failed or ended without reconnecting: the published state goes with it. */
  reset(): void {
    this.detector.reset();
  }

  /** A button of the quick-reply bar: the answer goes to this pane's session only, never broadcast. */
  quickReply(text: string, sessionId: string | null | undefined, focus: () => void): void {
    if (!sessionId) return;
    const d = this.detector;
    d.answered(this.now());
    if (d.state === 'waiting' || d.state === 'stalled') {
      d.state = 'working';
      this.host.setPane({ agentState: 'working' });
    }
    api.sshSend(sessionId, textToBase64(text)).catch(() => {});
    focus();
  }

  tick(): void {
    const pane = this.host.pane();
    if (!pane || pane.status !== 'connected') return;
    const d = this.detector;
    if (this.host.settings()?.agentDetect === false) {
      d.attentionSince = 0;
      d.lastWebhookAt = 0;
      if (d.state !== 'idle') {
        d.state = 'idle';
        this.host.setPane({ agentState: undefined });
      }
      return;
    }
    const now = this.now();
    const next = d.derive(now);
    const env = this.host.alertEnv();
    webhookStep(d, next, env, now);
    if (next === 'waiting') this.host.choices?.(d.choices);
    if (next === d.state) return;
    d.state = next;
    this.host.setPane({ agentState: next satisfies AgentState });
    notificationStep({ paneId: this.host.paneId, tabId: this.host.tabId, sawAgentCue: d.sawAgentCue }, next, env, now);
  }

  dispose(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    unregisterAgentProbe(this.host.paneId);
  }
}
