// Palette filtering: a substring beats any scattered match; word starts and runs score higher.

export const WORD_STARTS = ' -_./\u00b7';

/** Score of q (already lower case) in text, or null when q's characters are not all in order. */
export function fuzzyScore(text: string, q: string): number | null {
  const at = text.indexOf(q);
  if (at >= 0) return 1000 - at;
  let score = 0;
  let run = 0;
  let from = -1;
  for (const ch of q) {
    const i = text.indexOf(ch, Math.max(from, 0));
    if (i < 0) return null;
    run = i === from ? run + 1 : 1;
    score += 2 * run;
    if (i === 0 || WORD_STARTS.includes(text[i - 1])) score += 3;
    from = i + ch.length;
  }
  return score;
}

export interface Filterable {
  label: string;
  hint?: string;
}

/** Entries that match, best first; a hint match ranks one point below the same match in the label. */
export function filterEntries<T extends Filterable>(entries: readonly T[], query: string): T[] {
  const q = query.trim().toLowerCase();
  if (!q) return entries.slice();
  const scored: { e: T; score: number }[] = [];
  for (const e of entries) {
    const a = fuzzyScore(e.label.toLowerCase(), q);
    const b = fuzzyScore((e.hint ?? '').toLowerCase(), q);
    const score = Math.max(a ?? -1, b === null ? -1 : b - 1);
    if (score >= 0) scored.push({ e, score });
  }
  // Array.prototype.sort is stable: equal scores keep build order.
  return scored.sort((x, y) => y.score - x.score).map((x) => x.e);
}
