import { useEffect } from 'react';
import type { Settings } from '../bridge/records';
import { formatCombo, type KeyAction } from '../keys/keybinds';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { Heading, Hint } from './controls';
import { captureStep, FIXED_SHORTCUT_ROWS, keyCap, SHORTCUT_ROWS, withoutBinding } from './shortcuts';
import { listen } from '../ui/listen';

interface Props {
  s: Settings;
  update: (p: Partial<Settings>) => void;
  capturing: KeyAction | null;
  setCapturing: (a: KeyAction | null) => void;
}

export function ShortcutSection({ s, update, capturing, setCapturing }: Props) {
  const t = useTranslate();

  // Ahead of every other handler: the capture phase on the window, and nothing goes further.
  useEffect(() => {
    if (!capturing) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.isComposing) return;
      const st = useAppStore.getState();
      const step = captureStep(capturing, e, st.settings?.keybinds);
      if (step.kind === 'listen') return;
      if (step.kind === 'reserved') st.showToast(t('settings.keyReserved'), 2500, 'warn');
      if (step.kind === 'assign') {
        if (step.moved) st.showToast(t('settings.keyReassigned', { key: formatCombo(step.combo) }), 2800, 'plain');
        update({ keybinds: step.keybinds });
      }
      setCapturing(null);
    };
    return listen(window, 'keydown', onKey, true).dispose;
  }, [capturing, setCapturing, update, t]);

  const binds = s.keybinds ?? {};
  return (
    <>
      <Heading>{t('settings.shortcuts')}</Heading>
      <Hint>{t('settings.scHint')}</Hint>
      {SHORTCUT_ROWS.map(({ action, label }) => {
        const cap = keyCap(action, binds, capturing === action);
        const text =
          cap.cls === 'listening' ? t('settings.scPress') : cap.cls === 'unbound' ? t('settings.keyUnbound') : formatCombo(cap.combo ?? '');
        return (
          <div className="sc-row" key={action} data-action={action}>
            <span className="sc-label">{t(label)}</span>
            <kbd className={cap.cls || undefined}>{text}</kbd>
            <button type="button" className="btn sc-btn" onClick={() => setCapturing(capturing === action ? null : action)}>
              {capturing === action ? t('common.cancel') : t('settings.scChange')}
            </button>
            {capturing !== action && Object.prototype.hasOwnProperty.call(binds, action) && (
              <button type="button" className="btn sc-reset" onClick={() => update({ keybinds: withoutBinding(binds, action) })}>
                {t('settings.scReset')}
              </button>
            )}
          </div>
        );
      })}
      <Heading>{t('settings.scFixed')}</Heading>
      {FIXED_SHORTCUT_ROWS.map(({ keys, label }) => (
        <div className="sc-row fixed" key={label}>
          <span className="sc-label">{t(label)}</span>
          <kbd>{keys}</kbd>
        </div>
      ))}
    </>
  );
}
