// The floating, non-modal settings panel: six sections, draggable by its title bar.
import { useCallback, useEffect, useRef, useState, type PointerEvent } from 'react';
import './settings.css';
import { api } from '../bridge/api';
import type { Settings } from '../bridge/records';
import { useAppStore } from '../store/appStore';
import { defaultSettings } from '../store/defaults';
import { useTranslate } from '../store/useTranslate';
import type { KeyAction } from '../keys/keybinds';
import { AppearanceSection } from './AppearanceSection';
import { TerminalSection } from './TerminalSection';
import { StartupSection } from './StartupSection';
import { SnippetSection, type SnippetDraft } from './SnippetSection';
import { ShortcutSection } from './ShortcutSection';
import { AboutSection } from './AboutSection';
import { rowsFromSnippets } from './snippetEdit';
import { clampWindowPos, WINDOW_START } from './values';
import { TransferSlot, type TransferKind } from './TransferSlot';
import { useReturnFocus } from '../ui/focusReturn';
import { listen } from '../ui/listen';

export const SECTIONS = ['appearance', 'terminal', 'startup', 'snippets', 'shortcuts', 'about'] as const;
export type SectionId = (typeof SECTIONS)[number];

// Kept while the UI runs, across closing and reopening; never saved.
let lastSection: SectionId = 'appearance';
let lastPos = { ...WINDOW_START };
let lastDraft: SnippetDraft = { rows: [], dirty: false };
// Asked again at each opening; a failed answer leaves the last one.
let lastVerbInstalled = false;
let lastConfigPath = '';

/** Test hook: the window's remembered view state back to its start. */
export function resetSettingsView(): void {
  lastSection = 'appearance';
  lastPos = { ...WINDOW_START };
  lastDraft = { rows: [], dirty: false };
  lastVerbInstalled = false;
  lastConfigPath = '';
}

export function SettingsWindow() {
  const open = useAppStore((s) => s.settingsOpen);
  if (!open) return null;
  return <SettingsPanel />;
}

function SettingsPanel() {
  const t = useTranslate();
  useReturnFocus(true);
  const stored = useAppStore((s) => s.settings);
  const themeId = useAppStore((s) => s.themeId);
  const s: Settings = stored ?? defaultSettings(themeId);
  const update = useCallback((p: Partial<Settings>) => useAppStore.getState().updateSettings(p), []);

  const [section, setSectionState] = useState<SectionId>(lastSection);
  const [pos, setPosState] = useState(lastPos);
  const [draft, setDraftState] = useState<SnippetDraft>(lastDraft);
  const [capturing, setCapturing] = useState<KeyAction | null>(null);
  const [verbInstalled, setVerbState] = useState(lastVerbInstalled);
  const [configPath, setPathState] = useState(lastConfigPath);
  const [transfer, setTransfer] = useState<TransferKind | null>(null);
  const grab = useRef<{ dx: number; dy: number } | null>(null);

  const setPos = (p: { left: number; top: number }) => setPosState((lastPos = p));
  const setDraft = (d: SnippetDraft) => setDraftState((lastDraft = d));
  const setVerbInstalled = (v: boolean) => setVerbState((lastVerbInstalled = v));
  const setConfigPath = (p: string) => setPathState((lastConfigPath = p));
  const setSection = (id: SectionId) => {
    if (id === 'snippets' && section !== 'snippets') {
      setDraft({ rows: rowsFromSnippets(useAppStore.getState().snippets), dirty: false });
    }
    if (id !== 'shortcuts') setCapturing(null);
    setSectionState((lastSection = id));
  };

  // Asked once, when the window opens.
  useEffect(() => {
    api.contextMenuInstalled().then((v) => setVerbInstalled(v === true), () => {});
    api.configPath().then((p) => setConfigPath(typeof p === 'string' ? p : ''), () => {});
  }, []);

  useEffect(() => {
    if (capturing) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || transfer) return;
      // A terminal behind the panel keeps its Escape.
      if (e.target instanceof Element && e.target.closest('.xterm')) return;
      useAppStore.getState().toggleSettings(false);
    };
    return listen(window, 'keydown', onKey).dispose;
  }, [capturing, transfer]);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if ((e.target as Element).closest('button')) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    grab.current = { dx: e.clientX - pos.left, dy: e.clientY - pos.top };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!grab.current) return;
    setPos(clampWindowPos(e.clientX - grab.current.dx, e.clientY - grab.current.dy, window.innerWidth, window.innerHeight));
  };
  const onPointerUp = () => {
    grab.current = null;
  };

  return (
    <div className="settings-window" style={{ left: pos.left, top: pos.top }} role="dialog">
      <div className="settings-drag" onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp}>
        <span className="settings-title">⚙ {t('settings.title')}</span>
        <span className="settings-drag-hint">{t('settings.dragHint')}</span>
        <button type="button" className="settings-close" onClick={() => useAppStore.getState().toggleSettings(false)}>
          ×
        </button>
      </div>
      <div className="settings-main">
        <nav className="settings-nav">
          {SECTIONS.map((id) => (
            <button
              type="button"
              key={id}
              data-section={id}
              className={`settings-navitem${id === section ? ' active' : ''}`}
              onClick={() => setSection(id)}
            >
              {t(`settings.${id}`)}
            </button>
          ))}
        </nav>
        <div className="settings-body" data-section={section}>
          {section === 'appearance' && <AppearanceSection s={s} update={update} />}
          {section === 'terminal' && (
            <TerminalSection s={s} update={update} verbInstalled={verbInstalled} setVerbInstalled={setVerbInstalled} />
          )}
          {section === 'startup' && <StartupSection s={s} update={update} />}
          {section === 'snippets' && <SnippetSection draft={draft} setDraft={setDraft} />}
          {section === 'shortcuts' && <ShortcutSection s={s} update={update} capturing={capturing} setCapturing={setCapturing} />}
          {section === 'about' && <AboutSection configPath={configPath} openTransfer={setTransfer} />}
        </div>
      </div>
      <TransferSlot kind={transfer} onClose={() => setTransfer(null)} />
    </div>
  );
}
