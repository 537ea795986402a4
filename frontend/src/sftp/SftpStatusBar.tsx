// The status line with the running transfer's progress, and the panel of recent transfers.
import { useEffect, useRef } from 'react';
import { useTranslate } from '../store/useTranslate';
import { useSftp, useSftpModel } from './modelContext';
import { ListIcon } from './sftpIcons';
import { logSizeText, logStateText, percent, progressLine } from './transferLog';

export function SftpStatusBar() {
  const t = useTranslate();
  const m = useSftpModel();
  const busy = useSftp((s) => s.busy);
  const progress = useSftp((s) => s.progress);
  const batch = useSftp((s) => s.batch);
  const speed = useSftp((s) => s.speed);
  const status = useSftp((s) => s.status);
  const logCount = useSftp((s) => s.log.entries.length);
  const open = useSftp((s) => s.xfersOpen);
  const pct = progress ? percent(progress.done, progress.total) : 0;

  return (
    <div className="sftp-statusbar">
      {busy && progress ? (
        <>
          <span className="sftp-status-text">{progressLine(progress, batch, speed)}</span>
          <span className="sftp-prog">
            <span className="sftp-prog-fill" style={{ display: 'block', width: `${pct}%` }} />
          </span>
          <span className="sftp-prog-pct">{pct}%</span>
        </>
      ) : (
        <>
          <span className="sftp-status-text">{t(status.key, status.values)}</span>
          <span className="sftp-status-hint">{t('sftp.dropHint')}</span>
        </>
      )}
      <button
        type="button"
        className={`sftp-xfer-toggle${busy ? ' live' : ''}${open ? ' on' : ''}`}
        title={t('sftp.details')}
        onClick={() => m.toggleTransfers()}
      >
        <ListIcon />
        {logCount > 0 && <em>{logCount}</em>}
      </button>
    </div>
  );
}

export function SftpTransfers() {
  const t = useTranslate();
  const m = useSftpModel();
  const log = useSftp((s) => s.log.entries);
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [log]);

  return (
    <div className="sftp-xfers">
      <div className="sftp-xfers-head">
        <span>{t('sftp.details')}</span>
        <button type="button" onClick={() => m.clearLog()}>
          {t('sftp.clear')}
        </button>
      </div>
      <div className="sftp-xfers-list" ref={list}>
        {log.length === 0 ? (
          <div className="sftp-empty">{t('sftp.noTransfers')}</div>
        ) : (
          log.map((e) => (
            <div key={e.seq} className={`sftp-xfer-row ${e.status}`}>
              <span className={`xfer-dir ${e.dir}`}>{e.dir === 'up' ? '↑' : '↓'}</span>
              <span className="xfer-name" title={e.error ?? e.name}>
                {e.name}
              </span>
              {e.status === 'err' && e.error && (
                <span className="xfer-err" title={e.error}>
                  {e.error}
                </span>
              )}
              <span className="xfer-size">{logSizeText(e)}</span>
              <span className="xfer-state">{logStateText(e)}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
