/** Moves the dragged entry before or after the target; returns the same list when nothing moves. */
export function reorder<T>(list: readonly T[], idOf: (item: T) => string, dragId: string, overId: string, after: boolean): readonly T[] {
  if (!dragId || !overId || dragId === overId) return list;
  const from = list.findIndex((x) => idOf(x) === dragId);
  if (from < 0 || !list.some((x) => idOf(x) === overId)) return list;
  const rest = list.filter((_, i) => i !== from);
  let at = rest.findIndex((x) => idOf(x) === overId);
  if (after) at += 1;
  const next = [...rest.slice(0, at), list[from], ...rest.slice(at)];
  return next.every((x, i) => x === list[i]) ? list : next;
}
