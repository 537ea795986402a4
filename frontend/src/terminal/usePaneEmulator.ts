// Creates a pane's emulator once, when its host is in the page, and keeps it in step with the
// settings, the theme and the pane's visibility until the view goes away.
import { useEffect, useRef, type RefObject } from 'react';
import { useAppStore } from '../store/appStore';
import { findTheme } from '../themes/themes';
import { isTextField } from '../keys/windowKeys';
import { applyEmulatorSettings, createEmulator, type Emulator } from './emulator';

export interface PaneEmulator extends Emulator {
  host: HTMLDivElement;
  /** Fits the emulator to its host; a hidden host measures 0, so a hidden pane keeps its size. */
  fitVisible(): boolean;
}

/** A refit gives the terminal the keyboard, but not away from a field the user is typing in (a tab being renamed). */
function takeFocus(emu: PaneEmulator): void {
  const el = document.activeElement;
  if (el && isTextField(el) && !el.closest('.xterm')) return;
  emu.term.focus();
}

function paneEmulator(host: HTMLDivElement): PaneEmulator {
  const s = useAppStore.getState();
  const emu = createEmulator(host, s.settings, s.themeId);
  return {
    ...emu,
    host,
    fitVisible() {
      if (host.clientHeight <= 0) return false;
      try {
        emu.fit.fit();
      } catch {
        /* not measurable yet */
      }
      return true;
    },
  };
}

/**
 * `attach` wires the new emulator to its session and returns what undoes that; it runs once,
 * after the first fit, and its undo runs before the emulator is disposed.
 */
export function usePaneEmulator(
  hostRef: RefObject<HTMLDivElement | null>,
  shown: { tabActive: boolean; focused: boolean },
  attach: (emu: PaneEmulator) => () => void,
): RefObject<PaneEmulator | null> {
  const emuRef = useRef<PaneEmulator | null>(null);
  const latest = useRef(shown);
  latest.current = shown;
  const { tabActive, focused } = shown;

  useEffect(() => {
    const emu = paneEmulator(hostRef.current!);
    emuRef.current = emu;
    emu.fitVisible();
    const detach = attach(emu);
    const observer = new ResizeObserver(() => {
      if (emu.fitVisible() && latest.current.focused && latest.current.tabActive) takeFocus(emu);
    });
    observer.observe(emu.host);
    return () => {
      detach();
      observer.disconnect();
      emuRef.current = null;
      emu.term.dispose();
    };
    // Created once per view; everything else is read at call time.
  }, []);

  // Showing the tab or focusing the pane refits (when visible) and takes the keyboard.
  useEffect(() => {
    const emu = emuRef.current;
    if (emu?.fitVisible() && focused && tabActive) takeFocus(emu);
  }, [tabActive, focused]);

  const themeId = useAppStore((s) => s.themeId);
  useEffect(() => {
    if (emuRef.current) emuRef.current.term.options.theme = findTheme(themeId).xterm;
  }, [themeId]);

  const font = useAppStore((s) => s.settings?.font);
  const fontSize = useAppStore((s) => s.settings?.fontSize);
  const lineHeight = useAppStore((s) => s.settings?.lineHeight);
  const scrollback = useAppStore((s) => s.settings?.scrollback);
  const cursorStyle = useAppStore((s) => s.settings?.cursorStyle);
  const cursorBlink = useAppStore((s) => s.settings?.cursorBlink);
  const termPadBottom = useAppStore((s) => s.settings?.termPadBottom);
  useEffect(() => {
    const emu = emuRef.current;
    if (!emu) return;
    applyEmulatorSettings(emu.term, { font, fontSize, lineHeight, scrollback, cursorStyle, cursorBlink, termPadBottom });
    emu.fitVisible();
    emu.term.refresh(0, emu.term.rows - 1);
  }, [font, fontSize, lineHeight, scrollback, cursorStyle, cursorBlink, termPadBottom]);

  // A highlight drawn at the old cell size would stay where the text no longer is.
  useEffect(() => {
    const emu = emuRef.current;
    if (!emu) return;
    emu.search.clearDecorations();
    emu.term.clearSelection();
  }, [font, fontSize, lineHeight]);

  return emuRef;
}
