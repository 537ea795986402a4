// Routes "ssh-data" and "ssh-closed" to the pane that owns each session. Output that arrives
// before the pane has registered (the back-end starts a session's output before it replies with
// the id) waits here and is replayed at registration; so does a close notice, so that a session
// that ends that early does not leave its pane "connected" forever.
import { listenEvent } from './host';
import { base64ToBytes } from './base64';
import type { SshClosed, SshData } from './records';

export const CLOSED_IDS_LIMIT = 512;

type DataHandler = (bytes: Uint8Array) => void;
type ClosedHandler = (reason: string) => void;

export interface SessionRouter {
  start(): Promise<void>;
  registerData(sessionId: string, handler: DataHandler): void;
  registerClosed(sessionId: string, handler: ClosedHandler): void;
  release(sessionId: string): void;
  /** Entry points of the two events, exposed for tests and for the subscriptions. */
  onData(payload: SshData): void;
  onClosed(payload: SshClosed): void;
  pendingCount(sessionId: string): number;
  isClosed(sessionId: string): boolean;
}

export function createSessionRouter(listen: typeof listenEvent = listenEvent): SessionRouter {
  let started = false;
  const dataHandlers = new Map<string, DataHandler>();
  const closedHandlers = new Map<string, ClosedHandler>();
  const pending = new Map<string, Uint8Array[]>();
  const pendingClose = new Map<string, string>();
  // A Set keeps insertion order, so its first entry is the oldest released id.
  const closedIds = new Set<string>();

  const router: SessionRouter = {
    async start() {
      if (started) return;
      started = true;
      await listen<SshData>('ssh-data', (p) => router.onData(p));
      await listen<SshClosed>('ssh-closed', (p) => router.onClosed(p));
    },
    registerData(sessionId, handler) {
      closedIds.delete(sessionId);
      dataHandlers.set(sessionId, handler);
      const queued = pending.get(sessionId);
      if (queued) {
        pending.delete(sessionId);
        for (const bytes of queued) handler(bytes);
      }
    },
    registerClosed(sessionId, handler) {
      closedHandlers.set(sessionId, handler);
      const reason = pendingClose.get(sessionId);
      if (reason !== undefined) {
        pendingClose.delete(sessionId);
        handler(reason);
      }
    },
    release(sessionId) {
      dataHandlers.delete(sessionId);
      closedHandlers.delete(sessionId);
      pending.delete(sessionId);
      pendingClose.delete(sessionId);
      closedIds.delete(sessionId);
      closedIds.add(sessionId);
      if (closedIds.size > CLOSED_IDS_LIMIT) {
        const oldest = closedIds.values().next().value as string;
        closedIds.delete(oldest);
      }
    },
    onData({ sessionId, b64 }) {
      const bytes = base64ToBytes(b64);
      const handler = dataHandlers.get(sessionId);
      if (handler) handler(bytes);
      else if (!closedIds.has(sessionId)) {
        const list = pending.get(sessionId);
        if (list) list.push(bytes);
        else pending.set(sessionId, [bytes]);
      }
    },
    onClosed({ sessionId, reason }) {
      const handler = closedHandlers.get(sessionId);
      if (handler) handler(reason);
      else if (!closedIds.has(sessionId)) pendingClose.set(sessionId, reason);
    },
    pendingCount: (id) => pending.get(id)?.length ?? 0,
    isClosed: (id) => closedIds.has(id),
  };
  return router;
}

const router = createSessionRouter();

export const startSessionEvents = () => router.start();
export const registerSessionData = (id: string, h: DataHandler) => router.registerData(id, h);
export const registerSessionClosed = (id: string, h: ClosedHandler) => router.registerClosed(id, h);
export const releaseSession = (id: string) => router.release(id);
