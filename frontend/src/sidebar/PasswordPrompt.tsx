// Asks for the password of an SSH entry that has none stored, or whose password the server refused;
// saves it only when the box is ticked.
import { useEffect, useState } from 'react';
import { api } from '../bridge/api';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../i18n/useTranslate';
import { ModalFrame } from '../ui/ModalFrame';

export function PasswordPrompt() {
  const t = useTranslate();
  const subject = useAppStore((s) => s.passwordPrompt);
  const close = useAppStore((s) => s.closePasswordPrompt);
  const [password, setPassword] = useState('');
  const [save, setSave] = useState(false);
  const subjectId = subject?.id;
  useEffect(() => {
    setPassword('');
    setSave(false);
  }, [subjectId]);
  if (!subject) return null;

  const confirm = async () => {
    if (!password) return;
    if (save) await api.setSecret(subject.id, password).catch(() => {});
    const retry = useAppStore.getState().passwordRetry;
    if (retry) retry(password);
    else useAppStore.getState().openSshTab(subject, password);
    close();
  };

  return (
    <ModalFrame onClose={close}>
      <div className="modal pw-modal">
        <h2>{subject.name || subject.host}</h2>
        <div className="pw-sub">{`${subject.user}@${subject.host}:${subject.port}`}</div>
        <label className="field wide">
          <span>{t('server.password')}</span>
          <input
            type="password"
            autoFocus
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void confirm();
              } else if (e.key === 'Escape') {
                e.preventDefault();
                close();
              }
            }}
          />
        </label>
        <label className="checkbox pw-save">
          <input type="checkbox" checked={save} onChange={(e) => setSave(e.target.checked)} />
          <span>{t('password.save')}</span>
        </label>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={!password} onClick={() => void confirm()}>
            {t('sidebar.connect')}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
