// Colours as the screenshot tests read them: each theme's selection colour from the themes' own
// table, and the contrast of two colours.
import { readFileSync } from 'node:fs';

/** Theme name → its terminal selection colour as [r, g, b], in the themes' order. */
export function themeSelections() {
  const table = readFileSync(new URL('../../src/themes/themeData.ts', import.meta.url), 'utf8');
  return new Map(
    [...table.matchAll(/name: "([^"]+)"[\s\S]*?selectionBackground: "#(\w\w)(\w\w)(\w\w)"/g)]
      .map(([, name, ...rgb]) => [name, rgb.map((h) => parseInt(h, 16))]),
  );
}

/** The contrast ratio of two [r, g, b] colours, as WCAG 2 measures it. */
export function contrast(a, b) {
  const lum = (rgb) => {
    const [r, g, bl] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** Whether two colours are the same but for rounding. */
export const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 2);
