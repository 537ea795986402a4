// What a pane draws over its terminal for its session's state: connecting, retrying, ended.
import { useTranslate } from '../store/useTranslate';
import type { Pane } from '../tabs/types';

interface Props {
  pane: Pane;
  tabActive: boolean;
  /** The reconnect loop's attempt number, or null while it does not run. */
  retryN: number | null;
  onCancelRetry(): void;
  onReconnect(): void;
}

export function PaneOverlays({ pane, tabActive, retryN, onCancelRetry, onReconnect }: Props) {
  const t = useTranslate();
  const { status } = pane;
  return (
    <>
      {status === 'connecting' && (
        <div className="connecting-overlay">
          <span className="spin" />
          <span>{t('status.connecting')}</span>
        </div>
      )}
      {retryN !== null && (
        <div className="retry-pill">
          <span className="retry-spinner" />
          <span>{t('term.reconnectAttempt', { n: retryN })}</span>
          <button type="button" className="btn" onClick={onCancelRetry}>
            {t('common.cancel')}
          </button>
        </div>
      )}
      {(status === 'error' || status === 'closed') && tabActive && (
        <div className="reconnect-overlay">
          <div className="reconnect-card">
            <div className="reconnect-msg">{t(status === 'error' ? 'term.connectionError' : 'term.sessionEnded')}</div>
            {pane.error && <div className="reconnect-err">{pane.error}</div>}
            <button type="button" className="btn primary" onClick={onReconnect}>
              {t('term.reconnect')}
            </button>
          </div>
        </div>
      )}
    </>
  );
}
