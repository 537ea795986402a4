// Input for sessions whose server does not answer: kept in the order it was typed and sent when
// the server answers again, or counted as not sent when the session ends first. One map for the
// window, since broadcast types into other panes' sessions too.
import { api } from '../bridge/api';

interface Held {
  b64: string[];
  /** Of them, what the user typed or pasted (the emulator's own replies are not counted). */
  keys: number;
}

const held = new Map<string, Held>();

/** From now on the session's input waits here. */
export function holdInput(sessionId: string): void {
  if (!held.has(sessionId)) held.set(sessionId, { b64: [], keys: 0 });
}

/** Sends to the session, or keeps it while its server does not answer; a failed send is ignored. */
export function sendInput(sessionId: string, b64: string, isKey = true): void {
  const h = held.get(sessionId);
  if (!h) {
    api.sshSend(sessionId, b64).catch(() => {});
    return;
  }
  h.b64.push(b64);
  if (isKey) h.keys++;
}

/** The server answers again: what was kept goes, in order, before anything typed after. */
export function releaseInput(sessionId: string): void {
  const h = held.get(sessionId);
  held.delete(sessionId);
  for (const b64 of h?.b64 ?? []) api.sshSend(sessionId, b64).catch(() => {});
}

/** The session ended (or was let go) first: what was kept is dropped; how many keys it held. */
export function dropInput(sessionId: string): number {
  const h = held.get(sessionId);
  held.delete(sessionId);
  return h?.keys ?? 0;
}
