// Drawing the user back to a pane whose agent waits or has stalled: desktop notifications
// (throttled per pane and kind) and webhook lines (delayed, repeated, batched per window).
import { api } from '../bridge/api';
import { platform } from '../bridge/platform';
import type { Settings } from '../bridge/records';
import type { DetectState } from './detector';

export const NOTIFY_THROTTLE_MS = 10_000;
export const WEBHOOK_BATCH_MS = 15_000;
const MINUTE_MS = 60_000;

type AlertSettings = Pick<Settings, 'notifyEnabled' | 'notifyAgentsOnly' | 'webhookUrl' | 'webhookDelayMin' | 'webhookRepeatMin'>;

/** What the alert steps read of the window at the moment of a tick. */
export interface AlertEnv {
  settings: Partial<AlertSettings> | null;
  windowFocused: boolean;
  activeTabId: string | null;
  /** The tab's title; empty when the tab is gone. */
  tabTitle: string;
  /** The translated texts of `notify.waiting` and `notify.stalled`, in the language of the moment. */
  text(key: 'notify.waiting' | 'notify.stalled'): string;
}

/** The part of a pane's detection state the webhook step reads and writes. */
export interface AttentionSpell {
  sawAgentCue: boolean;
  /** When the current attention spell began; 0 = none. */
  attentionSince: number;
  /** When a line was last queued in this spell; 0 = none yet. */
  lastWebhookAt: number;
}

export function alertAllowed(settings: AlertEnv['settings'], sawAgentCue: boolean): boolean {
  if (settings?.notifyEnabled === false) return false;
  return settings?.notifyAgentsOnly === false || sawAgentCue;
}

const stateText = (s: DetectState): 'notify.waiting' | 'notify.stalled' => (s === 'waiting' ? 'notify.waiting' : 'notify.stalled');

// Window-wide state; a reload of the UI starts it afresh.
const lastFired = new Map<string, number>();
// The pending or settled answer, so that panes alerting at once still ask only once.
let permission: Promise<boolean> | null = null;
const batch = { lines: [] as string[], url: '', timer: null as ReturnType<typeof setTimeout> | null };

async function askPermission(): Promise<boolean> {
  try {
    if ((await platform.notificationGranted()) === true) return true;
    return (await platform.requestNotificationPermission()) === 'granted';
  } catch {
    return false;
  }
}

/** Asked of the service at most once per UI lifetime; a refusal is remembered. */
export function ensureNotifyPermission(): Promise<boolean> {
  permission ??= askPermission();
  return permission;
}

export async function notifyThrottled(title: string, body: string, key: string, now = Date.now()): Promise<void> {
  const last = lastFired.get(key);
  if (last !== undefined && last > now - NOTIFY_THROTTLE_MS) return;
  // Recorded before asking: a missing permission still counts as fired.
  lastFired.set(key, now);
  if (await ensureNotifyPermission()) await platform.notify(title, body).catch(() => {});
}

/** Run right after the pane published a new state `s`. */
export function notificationStep(
  pane: { paneId: string; tabId: string; sawAgentCue: boolean }, s: DetectState, env: AlertEnv, now = Date.now(),
): void {
  if (!alertAllowed(env.settings, pane.sawAgentCue)) return;
  // A focused window showing another tab still notifies.
  if (env.windowFocused && env.activeTabId === pane.tabId) return;
  if (s === 'waiting') void notifyThrottled(env.text('notify.waiting'), env.tabTitle, `wait-${pane.paneId}`, now);
  else if (s === 'stalled') void notifyThrottled(env.text('notify.stalled'), env.tabTitle, `stall-${pane.paneId}`, now);
}

/** Run on every tick of a connected pane with detection on; `s` is the state of this tick. */
export function webhookStep(pane: AttentionSpell, s: DetectState, env: AlertEnv, now = Date.now()): void {
  if (s !== 'waiting' && s !== 'stalled') {
    pane.attentionSince = 0;
    pane.lastWebhookAt = 0;
    return;
  }
  // The spell starts at its first tick in attention, whatever the focus and the settings.
  if (pane.attentionSince === 0) pane.attentionSince = now;
  const url = (env.settings?.webhookUrl ?? '').trim();
  if (!url || !alertAllowed(env.settings, pane.sawAgentCue) || env.windowFocused) return;
  const delay = (Number(env.settings?.webhookDelayMin) || 0) * MINUTE_MS;
  const repeat = (Number(env.settings?.webhookRepeatMin) || 0) * MINUTE_MS;
  const due = pane.lastWebhookAt === 0
    ? now - pane.attentionSince >= delay
    : repeat > 0 && now - pane.lastWebhookAt >= repeat;
  if (!due) return;
  pane.lastWebhookAt = now;
  queueWebhook(url, `[Quorlane] ${env.tabTitle} \u2014 ${env.text(stateText(s))}`);
}

/** Lines of all panes within one batch period go out as one request, to the latest URL. */
export function queueWebhook(url: string, line: string): void {
  batch.url = url;
  batch.lines.push(line);
  if (batch.timer) return;
  batch.timer = setTimeout(() => {
    const text = batch.lines.join('\n');
    batch.lines = [];
    batch.timer = null;
    api.sendWebhook(batch.url, text).catch(() => {});
  }, WEBHOOK_BATCH_MS);
}

/** Test hook: forgets the throttle, the permission answer and a pending batch. */
export function resetAlerts(): void {
  lastFired.clear();
  permission = null;
  if (batch.timer) clearTimeout(batch.timer);
  batch.timer = null;
  batch.lines = [];
  batch.url = '';
}
