// The keyboard-first overlay: one field filters actions, snippets, servers and themes.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import './palette.css';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { THEMES } from '../themes/themes';
import { ModalFrame } from '../ui/ModalFrame';
import { buildEntries, type PaletteActions, type PaletteEntry } from './entries';
import { filterEntries } from './fuzzy';
import { copyDetectionLog, needActivePane, saveTranscript, sendSnippet } from './actions';
import { paletteServices } from './services';

function paletteActions(): PaletteActions {
  const s = () => useAppStore.getState();
  return {
    newLocal: () => void s().openLocalTab(),
    addServer: () => s().openEditor(null),
    openSettings: () => s().toggleSettings(true),
    splitRight: () => void (needActivePane(paletteServices) && s().splitActive('row')),
    splitDown: () => void (needActivePane(paletteServices) && s().splitActive('col')),
    toggleBroadcast: () => s().toggleBroadcast(),
    copyDetectionLog: () => void copyDetectionLog(paletteServices),
    toggleSidebar: () => s().toggleSidebar(),
    gotoWaiting: () => s().gotoWaitingPane(),
    saveTranscript: () => void saveTranscript(paletteServices),
    sendSnippet: (snippet) => sendSnippet(paletteServices, snippet),
    connect: (server) => void s().connectEntry(server),
    setTheme: (id) => s().setTheme(id),
  };
}

/** Moves the selection by one, kept inside the list. */
export function stepSelection(index: number, delta: number, count: number): number {
  return Math.max(0, Math.min(count - 1, index + delta));
}

export function CommandPalette() {
  const open = useAppStore((s) => s.paletteOpen);
  // Each opening mounts a fresh field: a query reset by an effect could land after the first
  // typed keys, which then went after the last opening's text.
  return open ? <PaletteView /> : null;
}

function PaletteView() {
  const t = useTranslate();
  const servers = useAppStore((s) => s.servers);
  const snippets = useAppStore((s) => s.snippets);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);

  const entries = useMemo(() => buildEntries(t, paletteActions(), snippets, servers, THEMES), [t, snippets, servers]);
  const shown = useMemo(() => filterEntries(entries, query), [entries, query]);

  useEffect(() => {
    const id = requestAnimationFrame(() => input.current?.focus());
    return () => cancelAnimationFrame(id);
  }, []);

  const close = () => useAppStore.getState().togglePalette(false);
  const run = (e: PaletteEntry | undefined) => {
    if (!e) return;
    close();
    e.run();
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected((i) => stepSelection(i, 1, shown.length));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((i) => stepSelection(i, -1, shown.length));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      run(shown[selected]);
    }
  };

  let lastGroup: string | null = null;
  return (
    <ModalFrame className="palette-backdrop" onClose={close}>
      <div className="palette" role="dialog">
        <input
          ref={input}
          className="palette-input"
          value={query}
          placeholder={t('palette.placeholder')}
          spellCheck={false}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={onKey}
        />
        <div className="palette-list">
          {shown.length === 0 && <div className="palette-empty">{t('palette.noMatch')}</div>}
          {shown.map((e, i) => {
            const head = e.group !== lastGroup ? <div className="palette-group">{e.group}</div> : null;
            lastGroup = e.group;
            return (
              <div key={e.id}>
                {head}
                <div
                  className={`palette-item${i === selected ? ' active' : ''}`}
                  data-id={e.id}
                  onMouseEnter={() => setSelected(i)}
                  onClick={() => run(e)}
                >
                  <span className="palette-label">{e.label}</span>
                  {e.hint ? <span className="palette-hint">{e.hint}</span> : null}
                </div>
              </div>
            );
          })}
        </div>
      </div>
    </ModalFrame>
  );
}
