import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import { platform } from '../bridge/platform';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { LogoMark } from '../ui/icons';
import { Heading, Hint } from './controls';

const SITE_URL = 'https://quorlane.app';

export const MANUAL_ITEMS = [
  'servers', 'local', 'quick', 'folders', 'tabs', 'sftp', 'agent', 'paste',
  'palette', 'jumpAgent', 'webhook', 'snippet', 'forward', 'edit', 'transcript', 'termKeys',
] as const;

export function AboutSection({ configPath, openTransfer }: { configPath: string; openTransfer: (kind: 'export' | 'import') => void }) {
  const t = useTranslate();
  const toast = useAppStore((x) => x.showToast);
  const open = (reveal: boolean) => api.openConfig(reveal).catch((e) => toast(errorText(e), 6000, 'plain'));
  return (
    <>
      <button type="button" className="about-card" onClick={() => platform.openUrl(SITE_URL).catch(() => {})}>
        <LogoMark size={28} />
        <span className="about-card-text">
          <b>{t('about.devTitle')}</b>
          <span>{t('about.madeBy')}</span>
        </span>
      </button>
      <h3 className="about-name">Quorlane</h3>
      <p className="about-text">{t('settings.aboutText')}</p>
      <Heading>{t('manual.title')}</Heading>
      <ol className="manual-list">
        {MANUAL_ITEMS.map((m) => (
          <li key={m}>
            <b>{t(`manual.${m}T`)}</b> — {t(`manual.${m}B`)}
          </li>
        ))}
      </ol>
      <Heading>{t('settings.configFile')}</Heading>
      <div className="config-path mono" title={configPath}>
        {configPath || '…'}
      </div>
      <div className="setting-buttons">
        <button type="button" className="btn" disabled={!configPath} onClick={() => void open(false)}>
          {t('settings.configOpen')}
        </button>
        <button type="button" className="btn" disabled={!configPath} onClick={() => void open(true)}>
          {t('settings.configReveal')}
        </button>
      </div>
      <Hint>{t('settings.configHint')}</Hint>
      <Heading>{t('transfer.section')}</Heading>
      <div className="setting-buttons">
        <button type="button" className="btn transfer-export" onClick={() => openTransfer('export')}>
          {t('transfer.exportTitle')}
        </button>
        <button type="button" className="btn transfer-import" onClick={() => openTransfer('import')}>
          {t('transfer.importTitle')}
        </button>
      </div>
      <Hint>{t('transfer.sectionHint')}</Hint>
    </>
  );
}
