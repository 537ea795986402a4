// Slot for the server editor: the modal frame stands; the form itself is built by the editor module.
import { useEffect } from 'react';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../i18n/useTranslate';
import { ModalFrame } from '../ui/ModalFrame';

export function ServerEditor() {
  const t = useTranslate();
  const editing = useAppStore((s) => s.editing);
  const close = useAppStore((s) => s.closeEditor);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);
  if (!editing) return null;
  return (
    <ModalFrame onClose={close}>
      <div className="modal" data-slot="server-editor">
        <h2>{t(editing.id ? 'server.edit' : 'server.new')}</h2>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
