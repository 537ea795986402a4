// The strip under the terminal area: the active pane on the left; agents, forwards, folder,
// usage, broadcast, screenshot upload, size and key hint on the right.
import { useEffect, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { api } from '../bridge/api';
import { errorText } from '../bridge/host';
import { platform } from '../bridge/platform';
import { textToBase64 } from '../bridge/base64';
import type { Forward, UsageTotals } from '../bridge/records';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { findPane } from '../tabs/layout';
import { attentionCount, workingCount } from '../tabs/tabInfo';
import type { Pane } from '../tabs/types';
import { typedPath } from '../terminal/dropFiles';
import { UsagePoller, type UsageFigures } from '../agent/usagePoller';
import { combined, dollars, formatCount, readoutShown, remoteTotal, serverLabel, totalTokens } from '../agent/usage';
import { MonitorIcon, PictureIcon, TerminalIcon } from '../ui/icons';
import { useCloseOnClickAway } from '../ui/useWindowDismiss';
import { effectiveCombo, formatCombo } from '../keys/keybinds';

const IMAGE_FILTER = { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'] };
const NO_FORWARDS: Forward[] = [];

function useUsageFigures(): UsageFigures {
  const [figures, setFigures] = useState<UsageFigures>({ local: null, remote: new Map() });
  useEffect(() => {
    const poller = new UsagePoller(
      {
        usageToday: api.usageToday,
        usageRemote: api.usageRemote,
        state: () => useAppStore.getState(),
      },
      setFigures,
    );
    poller.start();
    return () => poller.stop();
  }, []);
  return figures;
}

function useActivePane(): Pane | null {
  return useAppStore((s) => {
    const tab = s.tabs.find((t) => t.id === s.activeTabId);
    return tab ? findPane(tab.layout, tab.activePaneId) : null;
  });
}

async function pickImage(): Promise<void> {
  const st = useAppStore.getState;
  let path: string | string[] | null;
  try {
    path = await platform.openDialog({ multiple: false, filters: [IMAGE_FILTER] });
  } catch {
    return;
  }
  if (Array.isArray(path)) path = path[0] ?? null;
  const tab = st().tabs.find((t) => t.id === st().activeTabId);
  const pane = tab ? findPane(tab.layout, tab.activePaneId) : null;
  if (!path || !pane) return;
  try {
    const stored = await api.uploadLocalImage(path, pane.kind === 'ssh' ? pane.serverId : undefined);
    if (pane.sessionId) api.sshSend(pane.sessionId, textToBase64(typedPath(stored))).catch(() => {});
  } catch (e) {
    st().showToast(errorText(e), 6000, 'warn');
  }
}

function UsageReadout({ figures }: { figures: UsageFigures }) {
  const t = useTranslate();
  const servers = useAppStore((s) => s.servers);
  const [open, setOpen] = useState(false);
  // Clicks on the read-out and inside the pop-up stop at their elements.
  useCloseOnClickAway(open, () => setOpen(false));

  const remote = remoteTotal(figures.remote.values());
  const all = combined(figures.local, remote);
  if (!readoutShown(all)) return null;
  let tip = t('usage.tip', {
    input: formatCount(all.input),
    output: formatCount(all.output),
    cache: formatCount(all.cacheRead + all.cacheWrite),
    msgs: all.messages,
  });
  if (remote) tip += '\n' + t('usage.split', { local: dollars(figures.local), remote: dollars(remote) });
  const row = (key: string, name: string, u: UsageTotals | null, cls = '') => (
    <div key={key} className={`usage-pop-row${cls}`}>
      <span className="usage-pop-name">{name}</span>
      <span className="usage-pop-cost">${dollars(u)}</span>
      <span className="usage-pop-tok">{formatCount(u ? totalTokens(u) : 0)}</span>
    </div>
  );
  const toggle = (e: ReactMouseEvent) => {
    e.stopPropagation();
    setOpen((v) => !v);
  };
  return (
    <div className="status-item usage" title={tip} onClick={toggle}>
      {`\u2726 $${dollars(all)} \u00b7 ${formatCount(totalTokens(all))}`}
      {open && (
        <div className="usage-pop" onClick={(e) => e.stopPropagation()}>
          <div className="usage-pop-title">{t('usage.popTitle')}</div>
          {row('local', t('usage.local'), figures.local)}
          {[...figures.remote].map(([id, u]) => row(`srv-${id}`, serverLabel(id, servers), u))}
          {row('total', t('usage.total'), all, ' total')}
        </div>
      )}
    </div>
  );
}

export function StatusBar() {
  const t = useTranslate();
  const pane = useActivePane();
  const tabTitle = useAppStore((s) => s.tabs.find((x) => x.id === s.activeTabId)?.title);
  const waiting = useAppStore((s) => attentionCount(s.tabs));
  const working = useAppStore((s) => workingCount(s.tabs));
  const agentDetect = useAppStore((s) => s.settings?.agentDetect !== false);
  const pasteUpload = useAppStore((s) => s.settings?.pasteUpload === true);
  const paletteKey = useAppStore((s) => effectiveCombo('togglePalette', s.settings?.keybinds));
  const broadcast = useAppStore((s) => s.broadcast);
  const forwards = useAppStore((s) => {
    if (!pane || pane.kind !== 'ssh' || pane.status !== 'connected') return NO_FORWARDS;
    return s.servers.find((x) => x.id === pane.serverId)?.forwards ?? NO_FORWARDS;
  });
  const figures = useUsageFigures();
  const st = useAppStore.getState;

  let left;
  if (pane) {
    const agent = pane.status === 'connected' && pane.agentState && pane.agentState !== 'idle' ? pane.agentState : null;
    left = (
      <>
        <span className={`status-kind ${pane.status}`}>
          {pane.kind === 'ssh' ? <MonitorIcon size={13} /> : <TerminalIcon size={13} />}
        </span>
        <span className="status-title">{tabTitle || pane.title}</span>
        {pane.kind === 'ssh' && pane.host && <span className="status-sep">{`${pane.user ?? ''}@${pane.host}`}</span>}
        {agent ? (
          <span className={`status-badge agent-${agent}`}>{t(`agent.${agent}`)}</span>
        ) : (
          <span className={`status-badge ${pane.status}`}>{t(`status.${pane.status}`)}</span>
        )}
      </>
    );
  } else {
    left = <span className="status-muted">{t('status.noSession')}</span>;
  }

  return (
    <div className="statusbar">
      <div className="status-left">{left}</div>
      <div className="status-right">
        {agentDetect && waiting + working > 0 && (
          <div
            className={`status-item agent-chip${waiting > 0 ? ' has-waiting' : ''}`}
            title={t('agent.chipHint')}
            onClick={() => st().gotoWaitingPane()}
          >
            {waiting > 0 && <>{'\u23f8 '}<em className="chip-wait">{waiting}</em></>}
            {working > 0 && <>{'\u25b6 '}<em className="chip-work">{working}</em></>}
          </div>
        )}
        {forwards.length > 0 && (
          <div
            className="status-item fwd-chip"
            title={forwards.map((f) => `localhost:${f.localPort} \u2192 ${f.remoteHost}:${f.remotePort}`).join('\n')}
            onClick={() => void platform.openUrl(`http://localhost:${forwards[0].localPort}`).catch(() => {})}
          >
            {`\u21c4 ${forwards.map((f) => f.localPort).join(' ')}`}
          </div>
        )}
        {pane?.cwd && (
          <div className="status-item cwd status-cwd" title={pane.cwd}>
            {pane.cwd}
          </div>
        )}
        <UsageReadout figures={figures} />
        {broadcast && (
          <div className="status-item broadcast-live" title={t('palette.broadcast')} onClick={() => st().toggleBroadcast(false)}>
            {`\u29bf ${t('broadcast.on')}`}
          </div>
        )}
        <div
          className={`status-item paste-toggle${pasteUpload ? ' on' : ''}`}
          title={t(pasteUpload ? 'paste.toggleOn' : 'paste.toggleOff')}
          onClick={() => st().updateSettings({ pasteUpload: !pasteUpload })}
        >
          <PictureIcon />
          {pasteUpload ? 'ON' : 'OFF'}
        </div>
        {pane && (
          <div className="status-item paste-pick status-pick" title={t('paste.pickFile')} onClick={() => void pickImage()}>
            {'\u2b06'}
          </div>
        )}
        {pane?.cols && pane.rows && (
          <div className="status-item status-size" title={`UTF-8 \u00b7 ${pane.kind === 'ssh' ? 'xterm-256color' : 'shell'}`}>
            {`${pane.cols}\u00d7${pane.rows}`}
          </div>
        )}
        {paletteKey && <div className="status-item muted status-keyhint">{formatCombo(paletteKey)}</div>}
      </div>
    </div>
  );
}
