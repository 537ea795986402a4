import { beforeEach, describe, expect, it } from 'vitest';
import { THEMES, applyTheme, colorLuminance, derivedVariables, findTheme, loadThemeId } from '../../src/themes/themes';

const ON_ACCENT: Record<string, string> = {
  midnight: '#0a0d13', neon: '#ffffff', matrix: '#0a0d13', dracula: '#0a0d13', arctic: '#0a0d13', solar: '#ffffff',
  ember: '#0a0d13', crimson: '#ffffff', ocean: '#ffffff', sakura: '#0a0d13', mono: '#0a0d13', paper: '#ffffff',
};

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('style');
});

describe('themes', () => {
  it('has twelve themes in display order, midnight first and only paper light', () => {
    expect(THEMES.map((t) => t.id)).toEqual(Object.keys(ON_ACCENT));
    expect(THEMES.filter((t) => !t.dark).map((t) => t.id)).toEqual(['paper']);
    for (const t of THEMES) {
      expect(Object.keys(t.ui)).toHaveLength(13);
      expect(Object.keys(t.xterm)).toHaveLength(21);
      for (const c of [...Object.values(t.ui), ...Object.values(t.xterm), ...t.swatch]) expect(c).toMatch(/^#[0-9a-f]{6}$/);
    }
  });

  it.each(THEMES.map((t) => [t.id, t] as const))('%s derives --warn and --on-accent and applies every variable', (id, theme) => {
    const { warn, onAccent } = derivedVariables(theme);
    expect(onAccent).toBe(ON_ACCENT[id]);
    expect(warn).toBe(theme.dark ? '#e0af68' : '#8a5a00');
    applyTheme(theme);
    const style = document.documentElement.style;
    for (const [k, v] of Object.entries(theme.ui)) expect(style.getPropertyValue(k)).toBe(v);
    expect(style.getPropertyValue('--warn')).toBe(warn);
    expect(style.getPropertyValue('--on-accent')).toBe(onAccent);
    expect(localStorage.getItem('quorlane.bg')).toBe(theme.ui['--bg']);
  });

  it('applying one theme after another leaves nothing of the first', () => {
    applyTheme(findTheme('paper'));
    applyTheme(findTheme('neon'));
    expect(document.documentElement.style.getPropertyValue('--bg')).toBe('#080510');
    expect(document.documentElement.style.getPropertyValue('--warn')).toBe('#e0af68');
  });

  it.each([
    ['ffffff', 1], ['#ffffff', 1], ['#FFFFFF', 1], ['  #fFfFfF \n', 1], ['#000000', 0],
    ['#fff', 0.5], ['white', 0.5], ['', 0.5], ['#12345g', 0.5], ['#ff0000', 0.299],
  ])('colorLuminance(%j) = %s', (c, want) => {
    expect(colorLuminance(c)).toBeCloseTo(want, 6);
  });

  it('unknown ids fall back to midnight, and the stored value is left alone', () => {
    expect(findTheme('tokyo-night').id).toBe('midnight');
    expect(findTheme('').id).toBe('midnight');
    expect(loadThemeId()).toBe('midnight');
    localStorage.setItem('quorlane.theme', 'tokyo-night');
    expect(loadThemeId()).toBe('midnight');
    expect(localStorage.getItem('quorlane.theme')).toBe('tokyo-night');
    localStorage.setItem('quorlane.theme', 'ember');
    expect(loadThemeId()).toBe('ember');
  });
});
