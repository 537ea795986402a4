// The compact rail: the logo, one button per entry, and the local shell, add and settings buttons.
import { useMemo, useRef } from 'react';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { GearIcon, LogoMark, MonitorIcon, TerminalIcon } from '../ui/icons';
import { useListWindow } from '../ui/useListWindow';
import { connectedDigest, displayName } from './serverList';
import { themeSwatch } from './ServerSidebar';

// A rail button's height (34) and the gap below it (4).
const RAIL_STRIDE = { button: 38 };

export function SidebarRail() {
  const t = useTranslate();
  const servers = useAppStore((s) => s.servers);
  const themeId = useAppStore((s) => s.themeId);
  const connected = useAppStore((s) => connectedDigest(s.tabs));
  const on = new Set(connected ? connected.split('|') : []);
  const st = () => useAppStore.getState();
  const swatch = themeSwatch(themeId);
  // Only the buttons in view are drawn; each counts its height and the gap after it.
  const listRef = useRef<HTMLDivElement>(null);
  const regionRef = useRef<HTMLDivElement>(null);
  const keys = useMemo(() => servers.map((s) => s.id), [servers]);
  const shown = useListWindow({ scroller: listRef, region: regionRef, keys, kind: () => 'button', estimates: RAIL_STRIDE });
  return (
    <aside className="rail">
      <button type="button" className="rail-logo" title={t('sidebar.openSidebar')} onClick={() => st().setSidebarMode('full')}>
        <LogoMark size={24} />
      </button>
      <div className="rail-list" ref={listRef}>
        <div className="rail-region" ref={regionRef} style={{ paddingTop: shown.before, paddingBottom: shown.after }}>
          {servers.slice(shown.start, shown.end).map((s) => {
            const c = on.has(s.id) ? ' on' : '';
            return (
              <button key={s.id} type="button" className={`rail-btn${c}`} title={displayName(s)} onClick={() => void st().connectEntry(s)}>
                {s.kind === 'local' ? <TerminalIcon size={16} /> : <MonitorIcon size={16} />}
                <span className={`rail-dot${c}`} />
              </button>
            );
          })}
        </div>
      </div>
      <div className="rail-foot">
        <button type="button" className="rail-btn local" title={t('sidebar.localShell')} onClick={() => st().openLocalTab()}>
          <TerminalIcon size={16} />
        </button>
        <button type="button" className="rail-btn add" title={t('sidebar.addServer')} onClick={() => st().openEditor(null)}>
          +
        </button>
        <button type="button" className="rail-btn settings" title={t('common.settings')} onClick={() => st().toggleSettings(true)}>
          <GearIcon size={15} />
        </button>
        <span className="theme-dot" title={swatch.name} style={{ background: swatch.background }} />
      </div>
    </aside>
  );
}
