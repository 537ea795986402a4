import type { Settings } from '../bridge/records';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { choices, Heading, Hint, Select } from './controls';
import { pinnedName, shownStartupMode, startupChoice, type StartupMode } from './values';

export function StartupSection({ s, update }: { s: Settings; update: (p: Partial<Settings>) => void }) {
  const t = useTranslate();
  const servers = useAppStore((x) => x.servers);
  const pinned = s.pinnedServers ?? [];
  return (
    <>
      <Heading>{t('settings.startupMode')}</Heading>
      <Select<StartupMode>
        name="startupMode"
        label={t('settings.startupMode')}
        value={shownStartupMode(s) as StartupMode}
        options={choices(t, [['restore', 'settings.startupRestore'], ['pinned', 'settings.startupPinned'], ['none', 'settings.startupNone']])}
        onChange={(mode) => update(startupChoice(mode))}
      />
      <Hint>{t('settings.startupHint')}</Hint>
      <Heading>{t('settings.pinnedList')}</Heading>
      {pinned.length === 0 ? (
        <Hint>{t('settings.noPinned')}</Hint>
      ) : (
        <ul className="pinned-list">
          {pinned.map((id) => (
            <li key={id} className="pinned-item">
              <span className="pinned-name">{pinnedName(id, servers, 'Local Shell')}</span>
              <button type="button" className="pinned-remove" title={t('tab.unpin')} onClick={() => useAppStore.getState().togglePin(id)}>
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
