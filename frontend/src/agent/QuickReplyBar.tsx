// One-click answers to an agent's approval prompt, floating over the bottom of its pane.
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../i18n/useTranslate';
import type { Pane } from '../tabs/types';

export const QUICK_REPLIES: readonly (readonly [caption: string, text: string])[] = [
  ['1', '1'],
  ['2', '2'],
  ['3', '3'],
  ['Enter', '\r'],
  ['Esc', '\x1b'],
];

export const quickReplyShown = (pane: Pick<Pane, 'status' | 'agentState'>, quickApprove: boolean | undefined) =>
  quickApprove === true && pane.status === 'connected' && pane.agentState === 'waiting';

export function QuickReplyBar({ pane, onReply }: { pane: Pane; onReply: (text: string) => void }) {
  const t = useTranslate();
  const quickApprove = useAppStore((s) => s.settings?.quickApprove);
  if (!quickReplyShown(pane, quickApprove)) return null;
  return (
    <div className="approve-bar">
      <span className="approve-label">{t('approve.hint')}</span>
      {QUICK_REPLIES.map(([caption, text]) => (
        <button key={caption} type="button" className="btn approve-btn" onClick={() => onReply(text)}>
          {caption}
        </button>
      ))}
    </div>
  );
}
