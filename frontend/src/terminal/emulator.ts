// A pane's emulator: xterm.js with its add-ons, made from the settings and the theme.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { SerializeAddon } from '@xterm/addon-serialize';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import type { Settings } from '../bridge/records';
import { desktopCaretBlink } from '../bridge/host';
import { findTheme } from '../themes/themes';
import { stripEscapes } from '../agent/stripEscapes';
import { FONT_SIZE_DEFAULT } from './paneKeys';
import { openLink } from './links';
import { clampCounts } from './csiClamp';
import { hasHardwareGl } from './renderer';
import { paceRendering, type RenderPacing } from './renderPacing';
import { CursorBlink } from './cursorBlink';

const FONT_FALLBACKS = ', Menlo, Consolas, monospace';
const SCROLLBACK_DEFAULT = 10000;

type CursorStyle = 'bar' | 'block' | 'underline';

export interface Emulator {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  serialize: SerializeAddon;
  /** Where the session's output goes in, so that a flood is drawn at a pace the page keeps up with. */
  output: RenderPacing;
}

/** Creates the emulator and opens it in the host element; WebGL draws when the GL is hardware. */
export function createEmulator(host: HTMLElement, cfg: Settings | null, themeId: string): Emulator {
  const term = new Terminal({
    allowProposedApi: true,
    fontFamily: (cfg?.font || 'JetBrains Mono') + FONT_FALLBACKS,
    fontSize: cfg?.fontSize || FONT_SIZE_DEFAULT,
    lineHeight: cfg?.lineHeight || 1,
    scrollback: cfg?.scrollback || SCROLLBACK_DEFAULT,
    cursorStyle: (cfg?.cursorStyle as CursorStyle) || 'bar',
    cursorBlink: cfg?.cursorBlink ?? true,
    theme: findTheme(themeId).xterm,
    macOptionIsMeta: true,
    // OSC 8 hyperlinks; the handler itself admits only the schemes it may open.
    linkHandler: { activate: (_e, uri) => openLink(uri), allowNonHttpProtocols: true },
  });
  clampCounts(term);
  const fit = new FitAddon();
  const search = new SearchAddon();
  const serialize = new SerializeAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(serialize);
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = '11';
  // The add-on's default handler asks the web view for a new window, which the shell refuses.
  term.loadAddon(new WebLinksAddon((_e, uri) => openLink(uri)));
  term.open(host);
  term.loadAddon(new CursorBlink(desktopCaretBlink()));
  const hardwareGl = hasHardwareGl();
  // The stylesheet steps its endless animations under a software GL (see app.css).
  document.documentElement.classList.toggle('software-gl', !hardwareGl);
  if (hardwareGl) {
    try {
      const gl = new WebglAddon();
      gl.onContextLoss(() => gl.dispose());
      term.loadAddon(gl);
    } catch {
      /* the default renderer draws */
    }
  }
  return { term, fit, search, serialize, output: paceRendering(term) };
}

/** The settings a live emulator follows; those unset (empty or zero) keep the emulator's value. */
export type EmulatorSettings = Pick<Settings, 'font' | 'fontSize' | 'lineHeight' | 'scrollback' | 'cursorStyle' | 'cursorBlink' | 'termPadBottom'>;

export function applyEmulatorSettings(term: Terminal, s: Partial<EmulatorSettings>): void {
  if (s.font) term.options.fontFamily = s.font + FONT_FALLBACKS;
  if (s.fontSize) term.options.fontSize = s.fontSize;
  if (s.lineHeight) term.options.lineHeight = s.lineHeight;
  if (s.scrollback) term.options.scrollback = s.scrollback;
  if (s.cursorStyle) term.options.cursorStyle = s.cursorStyle as CursorStyle;
  if (s.cursorBlink !== undefined && s.cursorBlink !== null) term.options.cursorBlink = s.cursorBlink;
  if (s.termPadBottom !== undefined && s.termPadBottom !== null) {
    document.documentElement.style.setProperty('--term-pad-bottom', `${s.termPadBottom}px`);
  }
}

/** The whole normal buffer (and the alternate screen while shown) as plain text. */
export function transcriptOf({ term, serialize }: Emulator): string {
  return stripEscapes(serialize.serialize({ scrollback: term.options.scrollback ?? SCROLLBACK_DEFAULT }));
}
