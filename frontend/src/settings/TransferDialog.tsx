// Export to and import from the encrypted bundle, behind a master password.
import { useEffect, useState } from 'react';
import { api } from '../bridge/api';
import type { KeyFilePlan, ReplacedServer } from '../bridge/records';
import { errorText } from '../bridge/host';
import { platform } from '../bridge/platform';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { ModalFrame } from '../ui/ModalFrame';
import { useWindowEscape } from '../ui/useWindowDismiss';

export type TransferMode = 'export' | 'import';

export const BUNDLE_DEFAULT_NAME = 'quorlane-backup.qlex';
export const BUNDLE_FILTERS = [{ name: 'Quorlane bundle', extensions: ['qlex'] }];

export function TransferDialog({ mode, onClose }: { mode: TransferMode; onClose: () => void }) {
  const t = useTranslate();
  const [master, setMaster] = useState('');
  const [confirm, setConfirm] = useState('');
  const [includeKeys, setIncludeKeys] = useState(true);
  const [busy, setBusy] = useState(false);
  // The key files an export would carry, asked of the back-end while the box is ticked.
  const [plan, setPlan] = useState<KeyFilePlan | string | null>(null);
  // After an import that changed saved servers: what it changed, shown before the dialog closes.
  const [replaced, setReplaced] = useState<ReplacedServer[] | null>(null);
  const exporting = mode === 'export';

  useWindowEscape(onClose);

  useEffect(() => {
    if (!exporting || !includeKeys) return;
    let live = true;
    setPlan(null);
    api.exportKeyFiles().then(
      (p) => live && setPlan(p),
      (e) => live && setPlan(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [exporting, includeKeys]);

  const run = async () => {
    if (busy) return;
    const toast = useAppStore.getState().showToast;
    if (!master) return toast(t('transfer.needPw'), 4000, 'warn');
    if (exporting && confirm !== master) return toast(t('transfer.pwMismatch'), 4000, 'warn');
    setBusy(true);
    try {
      if (exporting) {
        const path = await platform.saveDialog({ defaultPath: BUNDLE_DEFAULT_NAME, filters: BUNDLE_FILTERS });
        if (typeof path !== 'string' || !path) return;
        const r = await api.exportBundle(path, master, includeKeys);
        const done = t('transfer.exported', { servers: r.servers, secrets: r.secrets, keys: r.keys });
        const left = r.refused ?? [];
        const note = left.length ? ` · ${t('transfer.exportedRefused', { n: left.length, name: left.map((f) => f.path).join(', ') })}` : '';
        toast(done + note, 6000, 'plain');
      } else {
        const path = await platform.openDialog({ multiple: false, filters: BUNDLE_FILTERS });
        if (typeof path !== 'string' || !path) return;
        const r = await api.importBundle(path, master);
        await useAppStore.getState().loadConfig();
        toast(t('transfer.imported', { added: r.added, updated: r.updated, secrets: r.secrets }), 6000, 'plain');
        if (r.replaced?.length) {
          setReplaced(r.replaced);
          return;
        }
      }
      onClose();
    } catch (e) {
      toast(errorText(e), 6000, 'warn');
    } finally {
      setBusy(false);
    }
  };

  const onEnter = (start: boolean) => (e: React.KeyboardEvent) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (start) void run();
  };

  const value = (v: string | null) => (v === null || v === '' ? t('transfer.noValue') : v);

  if (replaced) {
    return (
      <ModalFrame onClose={onClose}>
        <div className={`modal transfer-modal ${mode} replaced`}>
          <h2>{t('transfer.replacedTitle')}</h2>
          <ul className="transfer-replaced">
            {replaced.map((r) => (
              <li key={r.id}>
                <strong>{r.name}</strong>
                <ul>
                  {r.changes.map((c) => (
                    <li key={c.field} className="field-hint">
                      {c.field}: {value(c.from)} → {value(c.to)}
                    </li>
                  ))}
                </ul>
                {r.secretDropped && <p className="field-hint secret-dropped">{t('transfer.secretDropped')}</p>}
              </li>
            ))}
          </ul>
          <div className="modal-actions">
            <button type="button" className="btn primary" autoFocus onClick={onClose}>
              {t('common.close')}
            </button>
          </div>
        </div>
      </ModalFrame>
    );
  }

  return (
    <ModalFrame onClose={onClose}>
      <div className={`modal transfer-modal ${mode}`}>
        <h2>{t(exporting ? 'transfer.exportTitle' : 'transfer.importTitle')}</h2>
        <p className="field-hint">{t(exporting ? 'transfer.exportDesc' : 'transfer.importDesc')}</p>
        <label className="field wide">
          <span>{t('transfer.master')}</span>
          <input name="master" type="password" autoFocus value={master} onChange={(e) => setMaster(e.target.value)} onKeyDown={onEnter(!exporting)} />
        </label>
        {exporting && (
          <>
            <label className="field wide">
              <span>{t('transfer.master2')}</span>
              <input name="master2" type="password" value={confirm} onChange={(e) => setConfirm(e.target.value)} onKeyDown={onEnter(true)} />
            </label>
            <label className="checkbox">
              <input name="includeKeys" type="checkbox" checked={includeKeys} onChange={(e) => setIncludeKeys(e.target.checked)} />
              <span>{t('transfer.includeKeys')}</span>
            </label>
            {includeKeys && plan !== null && <KeyFileList plan={plan} />}
          </>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={busy} onClick={() => void run()}>
            {busy ? '…' : t(exporting ? 'transfer.exportBtn' : 'transfer.importBtn')}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}

/** The files an export with keys will carry, and those it leaves out with why. */
function KeyFileList({ plan }: { plan: KeyFilePlan | string }) {
  const t = useTranslate();
  if (typeof plan === 'string') return <p className="field-hint transfer-keys error">{plan}</p>;
  return (
    <div className="transfer-keys">
      {plan.files.length === 0 ? (
        <p className="field-hint">{t('transfer.keysNone')}</p>
      ) : (
        <>
          <p className="field-hint">{t('transfer.keysTitle')}</p>
          <ul className="included">
            {plan.files.map((f) => (
              <li key={f.path} className="field-hint">
                {f.path}
              </li>
            ))}
          </ul>
        </>
      )}
      {plan.refused.length > 0 && (
        <>
          <p className="field-hint">{t('transfer.keysRefused')}</p>
          <ul className="refused">
            {plan.refused.map((f) => (
              <li key={f.path} className="field-hint">
                {f.path} — {f.reason}
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
