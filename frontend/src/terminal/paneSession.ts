// The back-end session behind one pane: connecting, the reconnect loop, the host-key question,
// sending input and releasing the session. One object per pane view, ended by dispose().
import { api } from '../bridge/api';
import { platform } from '../bridge/platform';
import { connectFailure } from '../bridge/errorKinds';
import { errorText } from '../bridge/host';
import { textToBase64 } from '../bridge/base64';
import { registerSessionClosed, registerSessionData, registerSessionStalled, releaseSession } from '../bridge/sessionEvents';
import type { Server, Settings } from '../bridge/records';
import type { TranslateValues } from '../i18n/translate';
import type { Pane } from '../tabs/types';
import { confirmAction } from '../ui/confirmAction';
import { askHostKeyOnce, parseHostKeyChanged } from './hostKey';
import { MAX_RECONNECT_ATTEMPTS, reconnectDelay } from './reconnect';
import { buildConnectParams, buildLocalParams } from './connectParams';
import { inputTargets, type InputSource } from './inputRouting';
import { dropInput, holdInput, releaseInput, sendInput } from './heldInput';
import { greyLine, redLine } from './termLines';
import { OutputAck } from './outputAck';
import { OutputFeed } from './outputFeed';

/** A failure of the pane's own (not a command's error text); shown as "Error: " and its message. */
class PaneError extends Error {}

const failureText = (e: unknown) => (e instanceof PaneError ? `Error: ${e.message}` : errorText(e));

/** The emulator as the session sees it. */
export interface SessionTerminal {
  /** Fits to the host when visible and gives the size; null once the emulator is gone. */
  size(): { cols: number; rows: number } | null;
  /** `parsed` runs once the emulator has parsed the data. */
  write(data: string | Uint8Array, parsed?: () => void): void;
  focus(): void;
}

/** Watches a pane's session from outside; the agent-state detector plugs in here. */
export interface PaneObserver {
  /** Output, after it was written to the emulator. */
  output?(bytes: Uint8Array): void;
  /** Text the emulator hands over for sending, before it goes. */
  input?(text: string, source: InputSource): void;
  /** The session failed or ended without a reconnect: what was read from it no longer holds. */
  reset?(): void;
}

/** The main window's state as the session reads and changes it, read at call time. */
export interface PaneSessionHost {
  /** The pane's record; null once the window no longer holds it. */
  pane(): Pane | null;
  setPane(patch: Partial<Pane>): void;
  closePane(): void;
  /** The pane is the active one of the tab shown. */
  isFocused(): boolean;
  /** A saved server by its id. */
  server(id: string | undefined): Server | undefined;
  settings(): Partial<Settings> | null;
  broadcast(): boolean;
  connectedSessionIds(): string[];
  openPasswordPrompt(server: Server, retry: (password: string) => void): void;
  text(key: string, values?: TranslateValues): string;
}

export interface PaneSessionOptions {
  tabId: string;
  paneId: string;
  host: PaneSessionHost;
  /** The pane record as last drawn, for when the store no longer holds it. */
  drawn(): Pane;
  terminal: SessionTerminal;
  /** Shows the attempt number of the reconnect loop, or hides the pill (null). */
  showRetry(n: number | null): void;
  observer?: PaneObserver;
}

interface ReconnectRun {
  active: boolean;
  n: number;
  timer: ReturnType<typeof setTimeout> | null;
}

export class PaneSession {
  private id: string | null = null;
  private disposed = false;
  private loop: ReconnectRun = { active: false, n: 0, timer: null };
  // Everything the session writes into the emulator goes through it, in order.
  private readonly feed: OutputFeed;

  constructor(private readonly o: PaneSessionOptions) {
    this.feed = new OutputFeed((data, parsed) => o.terminal.write(data, parsed));
  }

  /** The open session's id; held here, outside the drawn state, so every handler sees the current one. */
  get sessionId(): string | null {
    return this.id;
  }

  get isDisposed(): boolean {
    return this.disposed;
  }

  /** The pane record as the store holds it now. */
  pane(): Pane {
    return this.o.host.pane() || this.o.drawn();
  }

  /** The active pane of the tab shown. */
  isFocusedPane(): boolean {
    return this.o.host.isFocused();
  }

  setPane(patch: Partial<Pane>): void {
    this.o.host.setPane(patch);
  }

  /** Where a pasted image goes: the pane's server, or this computer for a local pane. */
  uploadTarget(): string | undefined {
    const p = this.pane();
    return p.kind === 'ssh' ? p.serverId : undefined;
  }

  /** The first connect of the view. */
  start(): void {
    this.connect().catch((e) => this.handleConnectFailure(e));
  }

  /** A key went down in the pane: it and the keys after it are taken before more output. */
  keyPressed(): void {
    this.feed.hold();
  }

  /** Text the emulator hands over: typed text follows broadcast, everything else stays here. */
  sendInput(text: string, source: InputSource): void {
    this.o.observer?.input?.(text, source);
    const b64 = textToBase64(text);
    const host = this.o.host;
    for (const id of inputTargets(source, host.broadcast(), this.id, () => host.connectedSessionIds())) {
      sendInput(id, b64, source !== 'reply');
    }
  }

  /** Sends to one session, by default the open one; a session that ended fails silently. */
  send(b64: string, sessionId: string | null = this.id): void {
    if (sessionId) sendInput(sessionId, b64);
  }

  resized(cols: number, rows: number): void {
    if (this.id) api.sshResize(this.id, cols, rows).catch(() => {});
    this.setPane({ cols, rows });
  }

  async reconnectNow(): Promise<void> {
    this.stopAutoReconnect();
    this.release();
    this.setPane({ status: 'connecting' });
    this.feed.push(greyLine(this.tr('term.reconnecting')));
    try {
      if (await this.connect()) this.o.terminal.focus();
    } catch (e) {
      void this.handleConnectFailure(e);
    }
  }

  /** The retry pill's Cancel: the session is over, and so is what was read from it. */
  cancelRetry(): void {
    this.stopAutoReconnect();
    this.endAgentState({ status: 'closed' });
  }

  dispose(): void {
    this.disposed = true;
    // A pane the store closed had its session disconnected there; a view that goes while its
    // pane stays ends the session itself.
    if (this.inStore()) this.release();
    else this.forget();
    this.stopAutoReconnect();
  }

  private tr(key: string, values?: TranslateValues): string {
    return this.o.host.text(key, values);
  }

  private inStore(): boolean {
    return this.o.host.pane() !== null;
  }

  /** Lets go of the open session's output, without ending the session. */
  private forget(): string | null {
    const id = this.id;
    if (!id) return null;
    this.id = null;
    releaseSession(id);
    this.dropHeld(id);
    return id;
  }

  /** Keys kept while the server did not answer, never sent: the pane says so. */
  private dropHeld(id: string): void {
    const n = dropInput(id);
    if (n > 0 && !this.disposed) this.feed.push(greyLine(this.tr('term.keysNotSent', { n })));
  }

  /** The server stopped answering its keepalives, or answers again. */
  private onStalled(id: string, stalled: boolean): void {
    if (this.disposed || id !== this.id) return;
    if (stalled) {
      holdInput(id);
      this.feed.push(greyLine(this.tr('term.serverSilent')));
    } else {
      this.feed.push(greyLine(this.tr('term.serverBack')));
      releaseInput(id);
    }
  }

  private release(): void {
    const id = this.forget();
    if (id) api.sshDisconnect(id).catch(() => {});
  }

  /** Ends the agent state with the session; `status` says where the pane stands now. */
  private endAgentState(patch: Partial<Pane>): void {
    this.o.observer?.reset?.();
    this.setPane({ ...patch, agentState: undefined });
  }

  /** Opens the session; false when the view went away meanwhile (the new session is then closed). */
  private async connect(): Promise<boolean> {
    const size = this.disposed ? null : this.o.terminal.size();
    if (!size) return false;
    const { cols, rows } = size;
    const p = this.pane();
    const host = this.o.host;
    let id: string;
    if (p.kind === 'ssh') {
      const server = host.server(p.serverId) ?? p.adhoc;
      if (!server) throw new PaneError('server profile not found');
      id = await api.sshConnect(buildConnectParams(server, cols, rows, p.password));
    } else {
      id = await api.localConnect(buildLocalParams(p, cols, rows, host.settings()?.defaultShell));
    }
    if (this.disposed) {
      // Released too, so output that reached the router before the reply is not kept for ever.
      releaseSession(id);
      api.sshDisconnect(id).catch(() => {});
      return false;
    }
    this.id = id;
    this.setPane({ sessionId: id, status: 'connected', cols, rows });
    const ack = new OutputAck(id, platform.ackOutput);
    const parsed = (n: number) => ack.parsed(n);
    // The bytes' buffer goes back to the bridge once the emulator has parsed them. It is written
    // again only by a later event, so the detector still reads them after a write that parsed
    // them at once.
    registerSessionData(id, (bytes, release) => {
      this.feed.push(bytes, parsed, release);
      this.o.observer?.output?.(bytes);
    }, (dropped) => ack.parsed(dropped));
    registerSessionClosed(id, (reason) => this.onClosed(id, reason));
    registerSessionStalled(id, (stalled) => this.onStalled(id, stalled));
    return true;
  }

  private onClosed(id: string, reason: string): void {
    if (this.disposed) return;
    this.dropHeld(id);
    if (reason === 'eof' || reason === 'disconnected') {
      this.o.host.closePane();
      return;
    }
    if (this.o.host.settings()?.autoReconnect !== false) this.startAutoReconnect();
    else this.endAgentState({ status: 'closed' });
  }

  private async handleConnectFailure(e: unknown): Promise<void> {
    if (this.disposed) return;
    const text = failureText(e);
    const write = (line: string) => this.feed.push(redLine(line));
    const hk = parseHostKeyChanged(text);
    if (!hk) {
      this.endAgentState({ status: 'error', error: text });
      // The line names the failure already; the back-end's own "connect failed: " would say it twice.
      write(this.tr('term.connectionFailed', { err: text.replace(/^connect failed: /, '') }));
      if (connectFailure(text) === 'passwordRefused') this.askPassword();
      return;
    }
    this.endAgentState({ status: 'error', error: 'host key changed' });
    write(this.tr('hostkey.warn'));
    const offered = hk.offered ? this.tr('hostkey.offered', { fp: hk.offered }) : '';
    if (offered) write(offered);
    let question = this.tr('hostkey.confirm', { host: hk.host });
    if (offered) question += `\n\n${offered}`;
    const labels = { okLabel: this.tr('hostkey.retrust'), cancelLabel: this.tr('common.cancel') };
    const retrust = await askHostKeyOnce(hk.host, hk.port, () => confirmAction(question, labels), () => api.forgetHostKey(hk.host, hk.port));
    if (retrust && !this.disposed) void this.reconnectNow();
  }

  /** The same password would be refused again: the pane forgets it and asks for another. */
  private askPassword(): void {
    const p = this.pane();
    const server = this.o.host.server(p.serverId) ?? p.adhoc;
    if (p.kind !== 'ssh' || !server || server.auth !== 'password' || server.jump) return;
    this.setPane({ password: undefined });
    this.o.host.openPasswordPrompt(server, (password) => {
      if (this.disposed) return;
      this.setPane({ password });
      void this.reconnectNow();
    });
  }

  private startAutoReconnect(): void {
    if (this.loop.active) return;
    this.loop = { active: true, n: 0, timer: null };
    void this.reconnectAttempt();
  }

  private stopAutoReconnect(): void {
    this.loop.active = false;
    if (this.loop.timer) clearTimeout(this.loop.timer);
    this.loop.timer = null;
    this.o.showRetry(null);
  }

  private async reconnectAttempt(): Promise<void> {
    const run = this.loop;
    if (!run.active || this.disposed) return;
    run.timer = null;
    const n = ++run.n;
    this.o.showRetry(n);
    this.setPane({ status: 'connecting' });
    this.feed.push(greyLine(this.tr('term.reconnectAttempt', { n })));
    this.release();
    let ok: boolean;
    try {
      ok = await this.connect();
    } catch (e) {
      if (!run.active || this.loop !== run) return;
      const text = failureText(e);
      // A changed host key or a refused password fails again the same way: the user decides.
      if (connectFailure(text) !== 'other' || n >= MAX_RECONNECT_ATTEMPTS) {
        this.stopAutoReconnect();
        void this.handleConnectFailure(e);
        return;
      }
      run.timer = setTimeout(() => void this.reconnectAttempt(), reconnectDelay(n));
      return;
    }
    if (!ok) return;
    if (!run.active || this.loop !== run) {
      // Cancelled while the connect ran: the late session is closed at once.
      this.release();
      this.endAgentState({ status: 'closed' });
      return;
    }
    this.stopAutoReconnect();
    this.o.terminal.focus();
  }
}
