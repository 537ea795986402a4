// Routes "ssh-data", "ssh-closed" and "ssh-stalled" to the pane that owns each session. Output that arrives
// before the pane has registered (the back-end starts a session's output before it replies with
// the id) waits here and is replayed at registration; so does a close notice, so that a session
// that ends that early does not leave its pane "connected" forever. What waits is bounded per
// session (a session no pane takes, say after the page reloaded, would otherwise grow without
// end): the oldest output goes first, and its size is handed to the pane that registers, so it
// can count it as taken in. Output handed over, kept or let go, is released to the bridge once,
// by the pane when it has parsed it or here when it is dropped (see `SshData.release`).
import { listenEvent } from './host';
import { base64ToBytes } from './base64';
import type { SshClosed, SshData, SshStalled } from './records';

export const CLOSED_IDS_LIMIT = 512;
/** Output kept per session until its pane registers: the desktop's bound of one window. */
export const PENDING_BYTES_LIMIT = 8 * 1024 * 1024;

/** `release` runs once the handler is done with `bytes`: it must not read them after. */
type DataHandler = (bytes: Uint8Array, release: () => void) => void;
type ClosedHandler = (reason: string) => void;
type DroppedHandler = (bytes: number) => void;
type StalledHandler = (stalled: boolean) => void;

interface Chunk {
  bytes: Uint8Array;
  release: () => void;
}

interface Pending {
  chunks: Chunk[];
  bytes: number;
  dropped: number;
}

const noRelease = () => {};

/** The bridge's release, run at most once however often it is called. */
function once(release: (() => void) | undefined): () => void {
  if (!release) return noRelease;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    release();
  };
}

export interface SessionRouter {
  start(): Promise<void>;
  /** `onDropped` learns, before the replay, how much waiting output was let go. */
  registerData(sessionId: string, handler: DataHandler, onDropped?: DroppedHandler): void;
  registerClosed(sessionId: string, handler: ClosedHandler): void;
  /** The server's silence and its return; only while registered (nothing waits for a pane). */
  registerStalled(sessionId: string, handler: StalledHandler): void;
  release(sessionId: string): void;
  /** Entry points of the two events, exposed for tests and for the subscriptions. */
  onData(payload: SshData): void;
  onClosed(payload: SshClosed): void;
  onStalled(payload: SshStalled): void;
  pendingCount(sessionId: string): number;
  isClosed(sessionId: string): boolean;
}

export function createSessionRouter(
  listen: typeof listenEvent = listenEvent,
  pendingLimit = PENDING_BYTES_LIMIT,
): SessionRouter {
  let started = false;
  const dataHandlers = new Map<string, DataHandler>();
  const closedHandlers = new Map<string, ClosedHandler>();
  const stalledHandlers = new Map<string, StalledHandler>();
  const pending = new Map<string, Pending>();
  const pendingClose = new Map<string, string>();
  // A Set keeps insertion order, so its first entry is the oldest released id.
  const closedIds = new Set<string>();

  const router: SessionRouter = {
    async start() {
      if (started) return;
      started = true;
      await listen<SshData>('ssh-data', (p) => router.onData(p));
      await listen<SshClosed>('ssh-closed', (p) => router.onClosed(p));
      await listen<SshStalled>('ssh-stalled', (p) => router.onStalled(p));
    },
    registerData(sessionId, handler, onDropped) {
      closedIds.delete(sessionId);
      dataHandlers.set(sessionId, handler);
      const queued = pending.get(sessionId);
      if (queued) {
        pending.delete(sessionId);
        if (queued.dropped > 0) onDropped?.(queued.dropped);
        for (const c of queued.chunks) handler(c.bytes, c.release);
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
    registerStalled(sessionId, handler) {
      stalledHandlers.set(sessionId, handler);
    },
    release(sessionId) {
      dataHandlers.delete(sessionId);
      closedHandlers.delete(sessionId);
      stalledHandlers.delete(sessionId);
      for (const c of pending.get(sessionId)?.chunks ?? []) c.release();
      pending.delete(sessionId);
      pendingClose.delete(sessionId);
      closedIds.delete(sessionId);
      closedIds.add(sessionId);
      if (closedIds.size > CLOSED_IDS_LIMIT) {
        const oldest = closedIds.values().next().value as string;
        closedIds.delete(oldest);
      }
    },
    onData({ sessionId, bytes: given, b64, release: handBack }) {
      const release = once(given ? handBack : undefined);
      const bytes = given ?? base64ToBytes(b64 ?? '');
      const handler = dataHandlers.get(sessionId);
      if (handler) handler(bytes, release);
      else if (closedIds.has(sessionId)) release();
      else {
        let queued = pending.get(sessionId);
        if (!queued) pending.set(sessionId, (queued = { chunks: [], bytes: 0, dropped: 0 }));
        queued.chunks.push({ bytes, release });
        queued.bytes += bytes.length;
        while (queued.bytes > pendingLimit) {
          const oldest = queued.chunks[0];
          const over = queued.bytes - pendingLimit;
          // The last chunk alone past the bound keeps its tail.
          const cut = queued.chunks.length > 1 ? oldest.bytes.length : over;
          if (cut >= oldest.bytes.length) queued.chunks.shift()!.release();
          else queued.chunks[0] = { bytes: oldest.bytes.subarray(cut), release: oldest.release };
          queued.bytes -= cut;
          queued.dropped += cut;
        }
      }
    },
    onClosed({ sessionId, reason }) {
      const handler = closedHandlers.get(sessionId);
      if (handler) handler(reason);
      else if (!closedIds.has(sessionId)) pendingClose.set(sessionId, reason);
    },
    onStalled({ sessionId, stalled }) {
      stalledHandlers.get(sessionId)?.(stalled);
    },
    pendingCount: (id) => pending.get(id)?.chunks.length ?? 0,
    isClosed: (id) => closedIds.has(id),
  };
  return router;
}

const router = createSessionRouter();

export const startSessionEvents = () => router.start();
export const registerSessionData = (id: string, h: DataHandler, onDropped?: DroppedHandler) =>
  router.registerData(id, h, onDropped);
export const registerSessionClosed = (id: string, h: ClosedHandler) => router.registerClosed(id, h);
export const registerSessionStalled = (id: string, h: StalledHandler) => router.registerStalled(id, h);
export const releaseSession = (id: string) => router.release(id);
