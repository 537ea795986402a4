// Quick connect: a search text of the form user@host[:port] connects without saving an entry.
import type { Server } from '../bridge/records';

export interface QuickTarget {
  user: string;
  host: string;
  port: number;
}

const QUICK_RE = /^([^@\s]+)@([^@:\s]+)(?::(\d+))?$/;

export function parseQuickConnect(text: string): QuickTarget | null {
  const m = QUICK_RE.exec(text.trim());
  if (!m) return null;
  return { user: m[1], host: m[2], port: m[3] !== undefined ? Number(m[3]) : 22 };
}

let counter = 0;

/** Test hook: a new window life starts counting again. */
export function resetQuickConnectCounter(): void {
  counter = 0;
}

/**
 * An unsaved SSH entry. Its id also keys a password saved at the prompt, and the back-end looks
 * that secret up by the id alone, so the id names user and port too: a password saved for one
 * account is never offered to another user or port of the same host in a later window.
 */
export function quickConnectServer({ user, host, port }: QuickTarget): Server {
  counter += 1;
  return {
    id: `adhoc-${counter}-${user}@${host}:${port}`,
    kind: 'ssh',
    name: `${user}@${host}`,
    folder: null,
    path: null,
    host,
    port,
    user,
    auth: 'password',
    keyRef: '',
    jump: null,
    term: 'xterm-256color',
    startup: '',
    cwd: '',
    applyQuorPreset: true,
    forwards: [],
    color: null,
    tags: [],
  };
}
