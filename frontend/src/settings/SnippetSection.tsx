import { useState } from 'react';
import { errorText } from '../bridge/host';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { Heading, Hint } from './controls';
import { newSnippetRow, snippetsToSave, type SnippetRow } from './snippetEdit';

export interface SnippetDraft {
  rows: SnippetRow[];
  dirty: boolean;
}

/** The edit list lives in the window, so closing and reopening on this section keeps it. */
export function SnippetSection({ draft, setDraft }: { draft: SnippetDraft; setDraft: (d: SnippetDraft) => void }) {
  const t = useTranslate();
  const [saving, setSaving] = useState(false);
  const edit = (i: number, patch: Partial<SnippetRow>) =>
    setDraft({ rows: draft.rows.map((r, j) => (j === i ? { ...r, ...patch } : r)), dirty: true });

  const save = async () => {
    const st = useAppStore.getState();
    setSaving(true);
    try {
      await st.saveSnippets(snippetsToSave(draft.rows));
    } catch (e) {
      st.showToast(errorText(e), 6000, 'warn');
      return;
    } finally {
      setSaving(false);
    }
    setDraft({ rows: draft.rows, dirty: false });
    st.showToast(t('snippet.saved'), 4000, 'success');
  };

  return (
    <>
      <Heading>{t('settings.snippets')}</Heading>
      <Hint>{t('snippet.hint')}</Hint>
      {draft.rows.map((r, i) => (
        <div className="snippet-item" key={i}>
          <div className="snippet-head">
            <input
              className="snippet-name"
              value={r.name}
              placeholder={t('snippet.name')}
              onChange={(e) => edit(i, { name: e.target.value })}
            />
            <label className="setting-check">
              <input type="checkbox" checked={r.sendEnter} onChange={(e) => edit(i, { sendEnter: e.target.checked })} />
              <span>{t('snippet.sendEnter')}</span>
            </label>
            <button
              type="button"
              className="fwd-del"
              title={t('common.delete')}
              onClick={() => setDraft({ rows: draft.rows.filter((_, j) => j !== i), dirty: true })}
            >
              ×
            </button>
          </div>
          <textarea
            className="snippet-body"
            rows={2}
            value={r.body}
            placeholder={t('snippet.body')}
            spellCheck={false}
            onChange={(e) => edit(i, { body: e.target.value })}
          />
        </div>
      ))}
      {draft.rows.length === 0 && <Hint>{t('snippet.empty')}</Hint>}
      <div className="snippet-actions">
        <button type="button" className="btn" onClick={() => setDraft({ rows: [...draft.rows, newSnippetRow()], dirty: true })}>
          + {t('snippet.add')}
        </button>
        <button type="button" className="btn primary" disabled={!draft.dirty || saving} onClick={() => void save()}>
          {t('common.save')}
        </button>
      </div>
    </>
  );
}
