// Asks for the password of an SSH entry that has none stored, or whose password the server refused;
// saves it only when the box is ticked.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { api } from '../bridge/api';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { ModalFrame } from '../ui/ModalFrame';

export function PasswordPrompt() {
  const t = useTranslate();
  const subject = useAppStore((s) => s.passwordPrompt);
  const close = useAppStore((s) => s.closePasswordPrompt);
  const [password, setPassword] = useState('');
  const [save, setSave] = useState(false);
  // One confirm at a time: a second Enter while the secret is stored would open a second tab.
  const busy = useRef(false);
  const subjectId = subject?.id;
  useEffect(() => {
    setPassword('');
    setSave(false);
    busy.current = false;
  }, [subjectId]);
  if (!subject) return null;

  const confirm = async () => {
    if (!password || busy.current) return;
    busy.current = true;
    if (save) await api.setSecret(subject.id, password).catch(() => {});
    const retry = useAppStore.getState().passwordRetry;
    if (retry) retry(password);
    else useAppStore.getState().openSshTab(subject, password);
    close();
  };
  // Enter confirms wherever the focus is in the card (the save box once ticked, say); the
  // buttons keep their own Enter.
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter' && !(e.target instanceof HTMLButtonElement)) {
      e.preventDefault();
      void confirm();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  };

  return (
    <ModalFrame onClose={close}>
      <div className="modal pw-modal" onKeyDown={onKey}>
        <h2>{subject.name || subject.host}</h2>
        <div className="pw-sub">{`${subject.user}@${subject.host}:${subject.port}`}</div>
        <label className="field wide">
          <span>{t('server.password')}</span>
          <input
            type="password"
            autoFocus
            value={password}
            onChange={(e) => setPassword(e.target.value)}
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
