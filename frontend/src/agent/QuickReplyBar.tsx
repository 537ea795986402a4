// One-click answers to an agent's question: in a room of its own under the pane's terminal, kept
// from the pane's first agent cue on, or floating over the terminal's edge away from the cursor
// in a pane that has none. Either way its coming and going never resizes the terminal, and it
// covers neither the question nor what the user types.
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import type { Pane } from '../tabs/types';
import type { PromptChoices } from './detector';

type Reply = readonly [caption: string, text: string];

const ENTER_ESC: readonly Reply[] = [
  ['Enter', '\r'],
  ['Esc', '\x1b'],
];

// A y/n or yes/no question reads a line: the answer goes with its Enter, so one click answers.
const REPLIES: Record<PromptChoices, readonly Reply[]> = {
  numbered: [['1', '1'], ['2', '2'], ['3', '3'], ...ENTER_ESC],
  yn: [['y', 'y\r'], ['n', 'n\r'], ...ENTER_ESC],
  yesno: [['yes', 'yes\r'], ['no', 'no\r'], ...ENTER_ESC],
};

export const quickReplies = (choices: PromptChoices): readonly Reply[] => REPLIES[choices];

export const quickReplyShown = (pane: Pick<Pane, 'status' | 'agentState'>, quickApprove: boolean | undefined) =>
  quickApprove === true && pane.status === 'connected' && pane.agentState === 'waiting';

export interface QuickReplyBarProps {
  pane: Pane;
  choices: PromptChoices;
  /** The pane keeps a room for the bar under its terminal. */
  room: boolean;
  /** Without a room: the edge of the terminal farther from the cursor, read when drawn. */
  floatEdge(): 'top' | 'bottom';
  onReply(text: string): void;
}

export function QuickReplyBar({ pane, choices, room, floatEdge, onReply }: QuickReplyBarProps) {
  const t = useTranslate();
  const quickApprove = useAppStore((s) => s.settings?.quickApprove);
  const detecting = useAppStore((s) => s.settings?.agentDetect !== false);
  const bar = quickReplyShown(pane, quickApprove) ? (
    <div className={room ? 'approve-bar' : `approve-bar float ${floatEdge()}`}>
      <span className="approve-label">{t('approve.hint')}</span>
      {quickReplies(choices).map(([caption, text]) => (
        <button key={caption} type="button" className="btn approve-btn" onClick={() => onReply(text)}>
          {caption}
        </button>
      ))}
    </div>
  ) : null;
  // Kept while the bar is away, so that the terminal keeps its size; none while nothing can show it.
  if (room && quickApprove === true && detecting) return <div className="approve-room">{bar}</div>;
  return bar;
}
