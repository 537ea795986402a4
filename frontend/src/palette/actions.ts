// The three actions that live in the palette, over the services they need.
import type { Snippet } from '../bridge/records';
import type { ToastVariant } from '../store/appStore';

export interface DetectionSnapshot {
  buf: string;
  state: string;
  reason: string;
}

export interface PaletteServices {
  /** The active tab's title and active pane, or null with no active tab. */
  activePane(): { tabTitle: string; paneId: string; sessionId: string | null } | null;
  broadcast(): boolean;
  connectedSessionIds(): string[];
  send(sessionId: string, b64: string): Promise<unknown>;
  toBase64(text: string): string;
  readProbe(paneId: string): DetectionSnapshot | null;
  readTranscript(paneId: string): string | null;
  writeClipboard(text: string): Promise<void>;
  saveDialog(defaultPath: string): Promise<string | null>;
  saveTextFile(path: string, contents: string): Promise<unknown>;
  toast(message: string, duration: number, variant: ToastVariant): void;
  t(key: string): string;
  errorText(e: unknown): string;
  now(): Date;
}

export function snippetText(s: Snippet): string {
  return s.sendEnter ? `${s.body}\n` : s.body;
}

export function sendSnippet(svc: PaletteServices, snippet: Snippet): void {
  const b64 = svc.toBase64(snippetText(snippet));
  if (svc.broadcast()) {
    for (const id of svc.connectedSessionIds()) svc.send(id, b64).catch(() => {});
    return;
  }
  const sessionId = svc.activePane()?.sessionId;
  if (sessionId) svc.send(sessionId, b64).catch(() => {});
  else svc.toast(svc.t('snippet.noSession'), 4000, 'warn');
}

const UNSAFE_NAME_CHARS = /[\\/:*?"<>|]/g;

export function transcriptFileName(tabTitle: string, now: Date): string {
  return `quorlane-${tabTitle.replace(UNSAFE_NAME_CHARS, '_')}-${now.toISOString().slice(0, 10)}.txt`;
}

/** The active pane, or null after saying that the action needs an open tab. */
export function needActivePane(svc: PaletteServices): ReturnType<PaletteServices['activePane']> {
  const active = svc.activePane();
  if (!active) svc.toast(svc.t('palette.noTab'), 4000, 'warn');
  return active;
}

export async function saveTranscript(svc: PaletteServices): Promise<void> {
  const active = needActivePane(svc);
  if (!active) return;
  const text = svc.readTranscript(active.paneId);
  if (!text) {
    svc.toast(svc.t('palette.noTranscript'), 4000, 'warn');
    return;
  }
  let path: string | null;
  try {
    path = await svc.saveDialog(transcriptFileName(active.tabTitle, svc.now()));
  } catch {
    return;
  }
  if (!path) return;
  try {
    await svc.saveTextFile(path, text);
  } catch (e) {
    svc.toast(svc.errorText(e), 6000, 'warn');
    return;
  }
  svc.toast(svc.t('palette.transcriptSaved'), 4000, 'success');
}

export function detectionLogText(s: DetectionSnapshot): string {
  return `state=${s.state} reason=${s.reason}\n---\n${s.buf}`;
}

/** The success toast shows only once the clipboard holds the log; a failed write says so instead. */
export async function copyDetectionLog(svc: PaletteServices): Promise<void> {
  const active = needActivePane(svc);
  const snap = active ? svc.readProbe(active.paneId) : null;
  if (!snap) return;
  try {
    await svc.writeClipboard(detectionLogText(snap));
  } catch (e) {
    svc.toast(svc.errorText(e), 6000, 'warn');
    return;
  }
  svc.toast(svc.t('palette.agentLogCopied'), 4000, 'success');
}
