import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { LOCALES, type LocaleId } from '../i18n/translate';
import { THEMES } from '../themes/themes';
import type { Settings } from '../bridge/records';
import { Heading, Select, Slider } from './controls';

export const FONT_CHOICES = ['JetBrains Mono', 'Fira Code', 'Cascadia Code', 'Cascadia Mono', 'Consolas', 'Menlo', 'monospace'] as const;

export function AppearanceSection({ s, update }: { s: Settings; update: (p: Partial<Settings>) => void }) {
  const t = useTranslate();
  const locale = useAppStore((x) => x.locale);
  const themeId = useAppStore((x) => x.themeId);
  return (
    <>
      <Heading>{t('settings.language')}</Heading>
      <Select<LocaleId>
        name="language"
        label={t('settings.language')}
        value={locale}
        options={LOCALES.map((l) => ({ value: l.id, label: l.label }))}
        onChange={(v) => useAppStore.getState().setLocale(v)}
      />
      <Heading>{t('settings.theme')}</Heading>
      <div className="theme-grid">
        {THEMES.map((th) => (
          <button
            type="button"
            key={th.id}
            data-theme={th.id}
            className={`theme-card${th.id === themeId ? ' active' : ''}`}
            onClick={() => useAppStore.getState().setTheme(th.id)}
          >
            <span className="theme-preview" style={{ background: `linear-gradient(135deg, ${th.swatch[0]}, ${th.swatch[1]})` }} />
            <span className="theme-card-name">{th.name}</span>
          </button>
        ))}
      </div>
      <Heading>{t('settings.font')}</Heading>
      <Select
        name="font"
        label={t('settings.family')}
        value={s.font}
        options={FONT_CHOICES.map((f) => ({ value: f, label: f }))}
        onChange={(font) => update({ font })}
      />
      <Slider name="fontSize" label={`${t('settings.size')} — ${s.fontSize}px`} min={8} max={30} step={1} value={s.fontSize}
        onChange={(fontSize) => update({ fontSize })} />
      <Slider name="lineHeight" label={`${t('settings.lineHeight')} — ${(s.lineHeight ?? 1).toFixed(2)}`} min={1} max={2} step={0.05}
        value={s.lineHeight ?? 1} onChange={(lineHeight) => update({ lineHeight })} />
      <Slider name="termPadBottom" label={`${t('settings.termPadBottom')} — ${s.termPadBottom}px`} min={0} max={30} step={1}
        value={s.termPadBottom} onChange={(termPadBottom) => update({ termPadBottom })} />
    </>
  );
}
