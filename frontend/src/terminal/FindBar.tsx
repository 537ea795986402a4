// The pane's find bar. Its query outlives closing, so reopening shows (and searches) it again.
import { useEffect, useRef, useState } from 'react';
import type { SearchAddon } from '@xterm/addon-search';
import { useTranslate } from '../i18n/useTranslate';

interface Props {
  open: boolean;
  /** Read at each search: the add-on lives with the emulator, not with the drawing. */
  search(): SearchAddon | null;
  onClose(): void;
}

export function FindBar({ open, search, onClose }: Props) {
  const t = useTranslate();
  const [query, setQuery] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);

  // Every change of the query searches on from the current match.
  useEffect(() => {
    if (open && query) search()?.findNext(query, { incremental: true });
  }, [open, query, search]);
  useEffect(() => {
    if (open) inputRef.current?.focus();
  }, [open]);

  if (!open) return null;
  const next = () => query && search()?.findNext(query);
  const previous = () => query && search()?.findPrevious(query);
  return (
    <div className="term-search">
      <input
        ref={inputRef}
        value={query}
        placeholder={t('term.find')}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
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
      <button type="button" className="icon-btn" onClick={previous}>↑</button>
      <button type="button" className="icon-btn" onClick={next}>↓</button>
      <button type="button" className="icon-btn" onClick={onClose}>×</button>
    </div>
  );
}
