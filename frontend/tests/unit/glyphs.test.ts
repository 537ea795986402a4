// @vitest-environment node
// Every character the UI shows has a font among those installed here (scripts/setup's list): one
// that no font covers is drawn as an empty box.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = fileURLToPath(new URL('../../src/', import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.(tsx?|css)$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

/** Each character beyond ASCII in the UI's sources and texts, with a file it is in. Marks and
 *  format characters (a variation selector, say) are drawn with the character before them. */
function uiCharacters(): Map<number, string> {
  const found = new Map<number, string>();
  for (const file of sources(SRC)) {
    for (const ch of readFileSync(file, 'utf8')) {
      const cp = ch.codePointAt(0)!;
      if (cp < 0x80 || /[\p{M}\p{Cf}\p{Zs}]/u.test(ch) || found.has(cp)) continue;
      found.set(cp, relative(SRC, file));
    }
  }
  return found;
}

/** What fontconfig says the installed fonts cover: ranges of hexadecimal code points. */
function installedCoverage(): (cp: number) => boolean {
  const out = execFileSync('fc-list', ['--format', '%{charset}\n'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  const ranges = out.split(/\s+/).filter(Boolean).map((r) => {
    const [a, b = a] = r.split('-').map((h) => parseInt(h, 16));
    return [a, b] as const;
  });
  return (cp) => ranges.some(([a, b]) => cp >= a && cp <= b);
}

describe('glyphs', () => {
  it('every symbol and letter the UI shows has an installed font', () => {
    const chars = uiCharacters();
    // The symbols of the tab bar, the sidebar and the panes, and the translated texts.
    for (const ch of '⌄⭳⚡✎▸📌⟳✔') expect(chars.has(ch.codePointAt(0)!)).toBe(true);
    const covered = installedCoverage();
    const missing = [...chars]
      .filter(([cp]) => !covered(cp))
      .map(([cp, file]) => `U+${cp.toString(16).toUpperCase()} ${String.fromCodePoint(cp)} (${file})`);
    expect(missing).toEqual([]);
  });
});
