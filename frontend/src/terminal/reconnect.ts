// The automatic reconnect loop's limits.

export const MAX_RECONNECT_ATTEMPTS = 40;

/** Wait after the n-th failed attempt: 2 s, 4 s, 8 s, then 15 s. */
export function reconnectDelay(n: number): number {
  return Math.min(15000, 2000 * 2 ** Math.min(3, Math.max(0, n - 1)));
}
