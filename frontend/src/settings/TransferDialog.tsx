// Export to and import from the encrypted bundle, behind a master password.
import { useState } from 'react';
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import { platform } from '../bridge/platform';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../i18n/useTranslate';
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
  const exporting = mode === 'export';

  useWindowEscape(onClose);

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
        toast(t('transfer.exported', { servers: r.servers, secrets: r.secrets, keys: r.keys }), 6000, 'plain');
      } else {
        const path = await platform.openDialog({ multiple: false, filters: BUNDLE_FILTERS });
        if (typeof path !== 'string' || !path) return;
        const r = await api.importBundle(path, master);
        await useAppStore.getState().loadConfig();
        toast(t('transfer.imported', { added: r.added, updated: r.updated, secrets: r.secrets }), 6000, 'plain');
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
