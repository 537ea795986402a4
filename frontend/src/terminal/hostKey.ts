// The "HOST_KEY_CHANGED:" tag of a failed connect: host, port and the key the server offered.
import { HOST_KEY_CHANGED_TAG as TAG } from '../bridge/errorKinds';

export interface HostKeyChanged {
  host: string;
  port: number;
  /** Algorithm, a space and the fingerprint; empty when the tag carries none. */
  offered: string;
}

/**
 * Finds the tag anywhere in the text (a jump host's failure carries a prefix). The rest of its
 * line is read from the right — offered key, then port — because an IPv6 host holds colons itself.
 */
export function parseHostKeyChanged(text: string): HostKeyChanged | null {
  const at = text.indexOf(TAG);
  if (at < 0) return null;
  const line = text.slice(at + TAG.length).split(/\r?\n/)[0].trim();
  // The offered key is "algorithm fingerprint"; an algorithm never holds a colon or a space.
  const withKey = /^(\S+):(\d+):([^\s:]+\s+\S+)$/.exec(line);
  const m = withKey ?? /^(\S+):(\d+):?$/.exec(line);
  if (!m) return null;
  const port = Number(m[2]);
  if (!Number.isSafeInteger(port)) return null;
  return { host: m[1], port, offered: withKey ? withKey[3].trim() : '' };
}

const asking = new Map<string, Promise<boolean>>();
const replaced = new Set<string>();
const hostKeyId = (host: string, port: number) => `${host}\n${port}`;

/**
 * One question per host and port, however many panes failed on it: the panes that fail while it
 * is open share its answer. A yes runs `forget` once, before any of them reconnects.
 */
export function askHostKeyOnce(host: string, port: number, ask: () => Promise<boolean>, forget: () => Promise<unknown>): Promise<boolean> {
  const id = hostKeyId(host, port);
  let answer = asking.get(id);
  if (!answer) {
    answer = (async () => {
      try {
        if (!(await ask())) return false;
        replaced.add(id);
        await forget().catch(() => {});
        return true;
      } finally {
        asking.delete(id);
      }
    })();
    asking.set(id, answer);
  }
  return answer;
}

/** Whether the key just learned for the host replaced one the user re-trusted (asked once). */
export function takeReplacedHostKey(host: string, port: number): boolean {
  return replaced.delete(hostKeyId(host, port));
}
