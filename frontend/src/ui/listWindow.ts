// Which items of a long list are in view. A list of thousands of entries draws only those and a
// margin around them; spacers of the skipped items' height keep the scroll bar and the positions
// as if every item were there.

export interface ListWindow {
  /** The first drawn item. */
  start: number;
  /** One past the last drawn item. */
  end: number;
  /** The height of the items above the drawn ones. */
  before: number;
  /** The height of the items below them. */
  after: number;
}

/**
 * The items that meet [top - margin, top + height + margin], `top` counted from the first item's
 * top edge (negative while the list starts below the view's top). An item that only touches an
 * edge is not drawn; an empty view still draws the items its margin reaches.
 */
export function listWindow(sizes: readonly number[], top: number, height: number, margin: number): ListWindow {
  const from = top - margin;
  const to = top + Math.max(0, height) + margin;
  let y = 0;
  let start = 0;
  while (start < sizes.length && y + sizes[start] <= from) y += sizes[start++];
  const before = y;
  let end = start;
  while (end < sizes.length && y < to) y += sizes[end++];
  let after = 0;
  for (let i = end; i < sizes.length; i++) after += sizes[i];
  return { start, end, before, after };
}
