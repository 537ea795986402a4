// Row selection of one pane: paths in the order they were selected, an anchor into the shown list.

export interface Selection {
  paths: string[];
  anchor: number | null;
}

export interface ClickMods {
  shift: boolean;
  ctrl: boolean;
}

export function clickSelect(sel: Selection, shown: readonly { path: string }[], i: number, mods: ClickMods): Selection {
  const path = shown[i]?.path;
  if (path === undefined) return sel;
  if (mods.shift && sel.anchor !== null) {
    const lo = Math.min(sel.anchor, i);
    const hi = Math.min(Math.max(sel.anchor, i), shown.length - 1);
    const range = shown.slice(lo, hi + 1).map((e) => e.path);
    const paths = mods.ctrl ? [...sel.paths, ...range.filter((p) => !sel.paths.includes(p))] : range;
    return { paths, anchor: sel.anchor };
  }
  if (mods.ctrl) {
    const paths = sel.paths.includes(path) ? sel.paths.filter((p) => p !== path) : [...sel.paths, path];
    return { paths, anchor: i };
  }
  return { paths: [path], anchor: i };
}
