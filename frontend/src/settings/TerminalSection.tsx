import { useEffect, useState } from 'react';
import { api } from '../bridge/api';
import { platform } from '../bridge/platform';
import { errorText } from '../bridge/host';
import type { Settings } from '../bridge/records';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { findPane } from '../tabs/layout';
import { confirmAction } from '../ui/confirmAction';
import { Check, choices, Heading, Hint, Row, Select, Slider } from './controls';
import { minutesFromField } from './values';

const WEBHOOK_TEST_TEXT = '[Quorlane] webhook test \u2713';

/** This machine's login shells; a configured shell that is not among them stays choosable. */
function useShellChoices(configured: string) {
  const [shells, setShells] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    platform.shells().then((list) => live && setShells(Array.isArray(list) ? list : []), () => {});
    return () => {
      live = false;
    };
  }, []);
  const list = configured && !shells.includes(configured) ? [...shells, configured] : shells;
  return list.map((path) => ({ value: path, label: path }));
}

interface Props {
  s: Settings;
  update: (p: Partial<Settings>) => void;
  verbInstalled: boolean;
  setVerbInstalled: (v: boolean) => void;
}

/** A minutes field keeps what is being typed; the record gets a whole number at every change. */
function MinutesField({ name, value, disabled, onChange }: { name: string; value: number; disabled: boolean; onChange: (n: number) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      type="number"
      name={name}
      className="minutes-input"
      min={0}
      max={120}
      step={1}
      disabled={disabled}
      value={draft ?? String(value)}
      onChange={(e) => {
        setDraft(e.target.value);
        onChange(minutesFromField(e.target.value));
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

export function TerminalSection({ s, update, verbInstalled, setVerbInstalled }: Props) {
  const t = useTranslate();
  const toast = useAppStore((x) => x.showToast);
  const locale = useAppStore((x) => x.locale);
  const thousands = s.scrollback.toLocaleString(locale);
  const url = s.webhookUrl.trim();
  const shellChoices = useShellChoices(s.defaultShell);

  const changeVerb = async (enabled: boolean) => {
    try {
      await api.setContextMenu(enabled);
      setVerbInstalled(enabled);
    } catch (e) {
      toast(errorText(e), 4000, 'warn');
    }
  };

  const clearImages = async () => {
    const st = useAppStore.getState();
    const tab = st.tabs.find((x) => x.id === st.activeTabId);
    const pane = tab ? findPane(tab.layout, tab.activePaneId) : null;
    const remote = pane && pane.kind === 'ssh' && pane.serverId ? pane : null;
    const target = remote ? remote.host || 'server' : t('paste.local');
    if (!(await confirmAction(t('paste.clearConfirm', { target })))) return;
    try {
      const n = await api.clearPasteImages(remote?.serverId);
      toast(t('paste.cleared', { n }), 4000, 'success');
    } catch (e) {
      toast(errorText(e), 6000, 'plain');
    }
  };

  const testWebhook = async () => {
    if (!url) return;
    try {
      await api.sendWebhook(url, WEBHOOK_TEST_TEXT);
      toast(t('settings.webhookSent'), 4000, 'success');
    } catch (e) {
      toast(errorText(e), 6000, 'plain');
    }
  };

  const smart = s.rightClick === 'smart';
  return (
    <>
      <Heading>{t('settings.cursor')}</Heading>
      <Select
        name="cursorStyle"
        label={t('settings.cursorStyle')}
        value={s.cursorStyle}
        options={choices(t, [['bar', 'settings.cursorBar'], ['block', 'settings.cursorBlock'], ['underline', 'settings.cursorUnderline']])}
        onChange={(cursorStyle) => update({ cursorStyle })}
      />
      <Check name="cursorBlink" label={t('settings.cursorBlink')} checked={s.cursorBlink} onChange={(cursorBlink) => update({ cursorBlink })} />

      <Heading>{t('settings.ai')}</Heading>
      <Check name="agentDetect" label={t('settings.agentDetect')} checked={s.agentDetect} onChange={(agentDetect) => update({ agentDetect })} />
      <Check name="quickApprove" label={t('settings.quickApprove')} checked={s.quickApprove} disabled={!s.agentDetect}
        onChange={(quickApprove) => update({ quickApprove })} />
      <Check name="remoteUsage" label={t('settings.remoteUsage')} checked={s.remoteUsage} onChange={(remoteUsage) => update({ remoteUsage })} />
      <Hint>{t('settings.remoteUsageHint')}</Hint>

      <Heading>{t('settings.notifications')}</Heading>
      <Check name="notifyEnabled" label={t('settings.notifyEnabled')} checked={s.notifyEnabled} disabled={!s.agentDetect}
        onChange={(notifyEnabled) => update({ notifyEnabled })} />
      <Check name="notifyAgentsOnly" label={t('settings.notifyAgentsOnly')} checked={s.notifyAgentsOnly} disabled={!s.notifyEnabled}
        onChange={(notifyAgentsOnly) => update({ notifyAgentsOnly })} />
      <Row label={t('settings.webhook')}>
        <span className="webhook-field">
          <input
            className="webhook-input"
            name="webhookUrl"
            value={s.webhookUrl}
            placeholder="https://discord.com/api/webhooks/…"
            spellCheck={false}
            onChange={(e) => update({ webhookUrl: e.target.value })}
          />
          <button type="button" className="btn" disabled={!url} onClick={() => void testWebhook()}>
            {t('settings.webhookTest')}
          </button>
        </span>
      </Row>
      <Hint>{t('settings.webhookHint')}</Hint>
      <Row label={t('settings.webhookDelay')}>
        <MinutesField name="webhookDelayMin" value={s.webhookDelayMin} disabled={!url} onChange={(webhookDelayMin) => update({ webhookDelayMin })} />
      </Row>
      <Row label={t('settings.webhookRepeat')}>
        <MinutesField name="webhookRepeatMin" value={s.webhookRepeatMin} disabled={!url} onChange={(webhookRepeatMin) => update({ webhookRepeatMin })} />
      </Row>

      <Heading>{t('settings.behavior')}</Heading>
      <Select
        name="rightClick"
        label={t('settings.rightClick')}
        value={s.rightClick}
        options={choices(t, [['menu', 'settings.rcMenu'], ['paste', 'settings.rcPaste'], ['smart', 'settings.rcSmart']])}
        onChange={(rightClick) => update({ rightClick })}
      />
      <Hint>{t('settings.rcHint')}</Hint>
      <Select
        name="defaultShell"
        label={t('settings.defaultShell')}
        value={s.defaultShell}
        options={[{ value: '', label: t('settings.shellAuto') }, ...shellChoices]}
        onChange={(defaultShell) => update({ defaultShell })}
      />
      <Check name="copyOnSelect" label={t('settings.copyOnSelect')} checked={s.copyOnSelect || smart} disabled={smart}
        onChange={(copyOnSelect) => update({ copyOnSelect })} />
      <Check name="autoReconnect" label={t('settings.autoReconnect')} checked={s.autoReconnect} onChange={(autoReconnect) => update({ autoReconnect })} />
      <Check name="visualBell" label={t('settings.visualBell')} checked={s.visualBell} onChange={(visualBell) => update({ visualBell })} />
      <Check name="contextMenu" label={t('settings.contextMenu')} checked={verbInstalled} onChange={(v) => void changeVerb(v)} />

      <Heading>{t('paste.section')}</Heading>
      <Check name="pasteUpload" label={t('paste.setting')} checked={s.pasteUpload} onChange={(pasteUpload) => update({ pasteUpload })} />
      <Hint>{t('paste.settingHint')}</Hint>
      <button type="button" className="btn danger-outline paste-clear" onClick={() => void clearImages()}>
        {t('paste.clearBtn')}
      </button>
      <Slider name="scrollback" label={`${t('settings.scrollback')} — ${thousands} ${t('settings.lines')}`} min={1000} max={500000}
        step={1000} value={s.scrollback} onChange={(scrollback) => update({ scrollback })} />
    </>
  );
}
