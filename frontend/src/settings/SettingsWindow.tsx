// Slot for the settings window; it decides itself whether it shows. Until the full window stands it
// carries only the section that moves the configuration to another computer.
import { useState } from 'react';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../i18n/useTranslate';
import { ModalFrame } from '../ui/ModalFrame';
import { TransferDialog, type TransferMode } from './TransferDialog';

export function SettingsWindow() {
  const t = useTranslate();
  const open = useAppStore((s) => s.settingsOpen);
  const toggle = useAppStore((s) => s.toggleSettings);
  const [transfer, setTransfer] = useState<TransferMode | null>(null);
  if (!open) return null;
  if (transfer) return <TransferDialog mode={transfer} onClose={() => setTransfer(null)} />;
  return (
    <ModalFrame onClose={() => toggle(false)}>
      <div className="modal settings-transfer">
        <h3>{t('transfer.section')}</h3>
        <div className="modal-actions">
          <button type="button" className="btn transfer-export" onClick={() => setTransfer('export')}>
            {t('transfer.exportTitle')}
          </button>
          <button type="button" className="btn transfer-import" onClick={() => setTransfer('import')}>
            {t('transfer.importTitle')}
          </button>
          <button type="button" className="btn" onClick={() => toggle(false)}>
            {t('common.close')}
          </button>
        </div>
        <div className="field-hint">{t('transfer.sectionHint')}</div>
      </div>
    </ModalFrame>
  );
}
