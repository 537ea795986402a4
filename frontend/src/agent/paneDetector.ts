// The detection state of one pane: what its output and keystrokes showed, and the state the
// timer derives from that. Times are passed in, so the rules are tested without a clock.
import { stripEscapes } from './stripEscapes';
import {
  ACTIVE_MS, DETECT_BUFFER_CHARS, STALL_MS, classifyChunk,
  type AgentReason, type AgentSnapshot, type ChunkClass, type DetectState,
} from './detector';

// Only the end of a long chunk can reach the kept buffer, and stripping all of it was most of the
// detector's cost during a flood. The tail is cut generously, so that a sequence cut at its start
// falls out of the buffer; a tail that is mostly escapes is not enough, and the whole chunk is
// stripped as before.
const TAIL_CHARS = 8 * DETECT_BUFFER_CHARS;

function strippedEnd(text: string): string {
  if (text.length > TAIL_CHARS) {
    const tail = stripEscapes(text.slice(-TAIL_CHARS));
    if (tail.length >= 2 * DETECT_BUFFER_CHARS) return tail;
  }
  return stripEscapes(text);
}

export class PaneDetector {
  // Streaming, so a character split between two chunks is completed by the next; bad bytes give U+FFFD.
  private readonly decoder = new TextDecoder('utf-8');
  buf = '';
  lastActivityAt = 0;
  waitingFlag = false;
  /** Set by the first working cue and kept for the pane's life: the pane runs an agent. */
  sawAgentCue = false;
  state: DetectState = 'idle';
  reason: AgentReason = '';
  attentionSince = 0;
  lastWebhookAt = 0;
  // Characters appended to `buf` over the pane's life, and that count at the last keystroke or
  // quick reply: a prompt printed before the answer is answered and no longer waits.
  private appended = 0;
  private answeredAt = 0;

  /** One output chunk, after it went to the emulator. Publishes nothing; only the tick does. */
  feed(bytes: Uint8Array, now: number): ChunkClass {
    const text = this.decoder.decode(bytes, { stream: true });
    const stripped = strippedEnd(text);
    this.appended += stripped.length;
    this.buf = (this.buf + stripped).slice(-DETECT_BUFFER_CHARS);
    const c = classifyChunk(text, this.buf, this.buf.length - (this.appended - this.answeredAt));
    if (c.reason) this.reason = c.reason;
    if (c.strong) this.sawAgentCue = true;
    if (c.working) {
      this.lastActivityAt = now;
      this.waitingFlag = false;
    }
    if (c.waiting) this.waitingFlag = true;
    return c;
  }

  /** Text the pane's emulator hands over for sending, and quick replies. */
  activity(now: number): void {
    this.waitingFlag = false;
    this.answeredAt = this.appended;
    this.lastActivityAt = now;
  }

  /** A failed connect or a session that ends for good: no prompt is pending any more. */
  reset(): void {
    this.waitingFlag = false;
    this.state = 'idle';
  }

  /** The state the timer publishes, by precedence: a prompt, fresh activity, a long silence. */
  derive(now: number): DetectState {
    if (this.waitingFlag) return 'waiting';
    if (now - this.lastActivityAt < ACTIVE_MS) return 'working';
    if (this.sawAgentCue && this.lastActivityAt !== 0 && now - this.lastActivityAt > STALL_MS) return 'stalled';
    return 'idle';
  }

  snapshot(): AgentSnapshot {
    return { buf: this.buf, state: this.state, reason: this.reason };
  }
}
