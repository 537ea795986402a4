// The pane's find bar. Its query outlives closing: reopening shows it selected (typing replaces
// it) and searches it again. A query without a match says so.
import { useEffect, useRef, useState } from 'react';
import type { SearchAddon } from '@xterm/addon-search';
import { useTranslate } from '../store/useTranslate';

interface Props {
  open: boolean;
  /** Read at each search: the add-on lives with the emulator, not with the drawing. */
  search(): SearchAddon | null;
  onClose(): void;
}

export function FindBar({ open, search, onClose }: Props) {
  const t = useTranslate();
  const [query, setQuery] = useState('');
  const [missing, setMissing] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);

  const run = (find: (addon: SearchAddon) => boolean) => {
    const addon = search();
    if (addon && query) setMissing(!find(addon));
  };

  // Every change of the query searches on from the current match.
  useEffect(() => {
    if (!open) return;
    const addon = search();
    setMissing(!!addon && !!query && !addon.findNext(query, { incremental: true }));
  }, [open, query, search]);
  useEffect(() => {
    if (!open) return;
    inputRef.current?.focus();
    inputRef.current?.select();
  }, [open]);

  if (!open) return null;
  const next = () => run((a) => a.findNext(query));
  const previous = () => run((a) => a.findPrevious(query));
  return (
    <div className={`term-search${missing ? ' no-match' : ''}`}>
      <input
        ref={inputRef}
        value={query}
        placeholder={t('term.find')}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.nativeEvent.isComposing || e.keyCode === 229) return;
          if (e.key === 'Enter') {
            e.preventDefault();
            if (e.shiftKey) previous();
            else next();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            onClose();
          }
        }}
      />
      {missing && <span className="term-search-none">{t('palette.noMatch')}</span>}
      <button type="button" className="icon-btn" onClick={previous}>↑</button>
      <button type="button" className="icon-btn" onClick={next}>↓</button>
      <button type="button" className="icon-btn" onClick={onClose}>×</button>
    </div>
  );
}
