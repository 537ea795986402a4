// The pane's toolbar, shown while the pointer is over the pane: split right, split down, close.
import { useTranslate } from '../store/useTranslate';

/** A 14 × 14 rounded rectangle cut by a vertical (row) or horizontal (col) line. */
function SplitIcon({ dir }: { dir: 'row' | 'col' }) {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.3">
      <rect x="1" y="1.5" width="12" height="11" rx="2" />
      {dir === 'row' ? <line x1="7" y1="1.5" x2="7" y2="12.5" /> : <line x1="1" y1="7" x2="13" y2="7" />}
    </svg>
  );
}

export function PaneToolbar({ multi, onSplit, onClose }: { multi: boolean; onSplit(dir: 'row' | 'col'): void; onClose(): void }) {
  const t = useTranslate();
  return (
    <div className="pane-toolbar">
      <button type="button" className="icon-btn" title={t('pane.splitRight')} onClick={() => onSplit('row')}>
        <SplitIcon dir="row" />
      </button>
      <button type="button" className="icon-btn" title={t('pane.splitDown')} onClick={() => onSplit('col')}>
        <SplitIcon dir="col" />
      </button>
      {multi && (
        <button type="button" className="icon-btn pane-close" title={t('pane.close')} onClick={onClose}>
          ×
        </button>
      )}
    </div>
  );
}
