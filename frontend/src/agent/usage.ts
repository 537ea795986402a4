// The coding agent's usage figures of the status bar: sums, targets of the remote scan, texts.
import type { Server, UsageTotals } from '../bridge/records';
import { listPanes } from '../tabs/layout';
import type { Tab } from '../tabs/types';

/** 1,234 → "1.2k", 3,400,000 → "3.4M"; the unit follows the unrounded value. */
export function formatCount(n: number): string {
  // Rounded on whole hundreds, so 999,950 gives 1000.0k and no binary fraction tips a half.
  if (n >= 1_000_000) return `${(Math.round(n / 100_000) / 10).toFixed(1)}M`;
  if (n >= 1000) return `${(Math.round(n / 100) / 10).toFixed(1)}k`;
  return String(Math.round(n));
}

export const totalTokens = (u: UsageTotals) => u.input + u.output + u.cacheRead + u.cacheWrite;

export function addTotals(a: UsageTotals, b: UsageTotals): UsageTotals {
  return {
    input: a.input + b.input,
    output: a.output + b.output,
    cacheRead: a.cacheRead + b.cacheRead,
    cacheWrite: a.cacheWrite + b.cacheWrite,
    costUsd: a.costUsd + b.costUsd,
    messages: a.messages + b.messages,
    found: a.found || b.found,
  };
}

/** The field-wise sum of the entries whose logs were found; null when there is none. */
export function remoteTotal(entries: Iterable<UsageTotals>): UsageTotals | null {
  let sum: UsageTotals | null = null;
  for (const e of entries) if (e.found) sum = sum ? addTotals(sum, e) : e;
  return sum;
}

export function combined(local: UsageTotals | null, remote: UsageTotals | null): UsageTotals | null {
  if (local && remote) return addTotals(local, remote);
  return local ?? remote;
}

/** The read-out shows only figures of found logs with something counted today. */
export const readoutShown = (c: UsageTotals | null): c is UsageTotals => !!c && c.found && (c.costUsd > 0 || c.messages > 0);

export const dollars = (u: UsageTotals | null) => (u?.costUsd ?? 0).toFixed(2);

/** One machine's account: two saved entries alike in these reach the same logs. */
const accountKey = (s: Server) => `${s.user}@${s.host.toLowerCase()}:${s.port}>${s.jump ?? ''}`;

/**
 * Saved servers with a connected SSH pane, in tab and layout order, each account once (the first
 * entry of those saved for the same user, host, port and jump host). Quick connections are never scanned.
 */
export function remoteTargets(tabs: readonly Tab[], servers: readonly Server[]): string[] {
  const out: string[] = [];
  const accounts = new Set<string>();
  for (const t of tabs) {
    for (const p of listPanes(t.layout)) {
      if (p.kind !== 'ssh' || p.status !== 'connected' || !p.serverId) continue;
      const server = servers.find((s) => s.id === p.serverId);
      if (!server || accounts.has(accountKey(server))) continue;
      accounts.add(accountKey(server));
      out.push(server.id);
    }
  }
  return out;
}

export function serverLabel(id: string, servers: readonly Server[]): string {
  const s = servers.find((x) => x.id === id);
  return s?.name || s?.host || id;
}
