// The detection state of one pane: what its output and keystrokes showed, and the state the
// timer derives from that. Times are passed in, so the rules are tested without a clock.
import { stripEscapes } from './stripEscapes';
import {
  ACTIVE_MS, DETECT_BUFFER_CHARS, STALL_MS, WORKING_CUE, chunkClass, hasSpinner, scanRawBytes,
  type AgentReason, type AgentSnapshot, type ChunkClass, type DetectState, type PromptChoices,
} from './detector';
import { RecentText } from './recentText';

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

// Above this size a chunk is not decoded whole when its bytes show no working cue: only enough of
// its end to cut the same tail, which is all the buffer needs.
const LARGE_CHUNK_BYTES = 2 * TAIL_CHARS;

/**
 * Where to start decoding so that the text holds TAIL_CHARS code units even without a byte-order
 * mark it begins with, or -1: each byte that is not a continuation byte gives at least one, but
 * the last may still be pending. The start is such a byte (so decoding from it is in step with
 * the whole chunk's) after at least one other, which gives a character too.
 */
function tailStart(bytes: Uint8Array): number {
  let need = TAIL_CHARS + 2;
  for (let i = bytes.length - 1; i > 0; i--) if ((bytes[i] & 0xc0) !== 0x80 && --need === 0) return i;
  return -1;
}

// A character a reader sees: not white space, not a control.
const VISIBLE = /[^\s\x00-\x1f\x7f-\x9f]/;

/** What one chunk adds to the buffer, and its raw text's own tests. */
interface ChunkSeen {
  stripped: string;
  spinner: boolean;
  rawCue: boolean;
  length: number;
}

export class PaneDetector {
  // Streaming, so a character split between two chunks is completed by the next; bad bytes give U+FFFD.
  private decoder = new TextDecoder('utf-8');
  // The stream's last two bytes: the start of a character this chunk's first bytes complete.
  private before2 = -1;
  private before1 = -1;
  // The rolling buffer, with where its cues and prompts start.
  private readonly recent = new RecentText();
  lastActivityAt = 0;
  waitingFlag = false;
  /** Set by the first working cue and kept for the pane's life: the pane runs an agent. */
  sawAgentCue = false;
  /**
   * Whether the last output a reader could see was working by itself (a spinner or a working cue
   * in that chunk): only an agent that fell silent there has stalled. One that printed its summary,
   * its input box or the shell's prompt last has finished. Chunks of escapes and blanks alone
   * (a cursor shown, a line cleared) change nothing.
   */
  lastOutputWorking = false;
  /** The choices of the question the pane waits on. */
  choices: PromptChoices = 'numbered';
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
    const seen = (bytes.length > LARGE_CHUNK_BYTES ? this.fromTail(bytes) : null) ?? this.fromWhole(bytes);
    this.keepEnd(bytes);
    this.appended += seen.stripped.length;
    const recent = this.recent;
    recent.add(seen.stripped);
    const from = Math.max(recent.front, this.answeredAt);
    // classifyChunk's questions of the buffer, answered from what changed. A cue only the raw
    // chunk shows (in a title, or cut from the buffer) stands where the chunk begins.
    const cueAt = Math.max(recent.lastCue(), seen.rawCue ? Math.max(recent.front, this.appended - seen.length) : -1);
    const strong = cueAt >= 0 && !recent.promptFrom(cueAt);
    const c = chunkClass(seen.spinner, strong, !seen.spinner && !strong && recent.promptFrom(from));
    const workingItself = seen.spinner || seen.rawCue;
    if (workingItself || VISIBLE.test(seen.stripped)) this.lastOutputWorking = workingItself;
    if (c.reason) this.reason = c.reason;
    if (c.strong) this.sawAgentCue = true;
    if (c.working) {
      this.lastActivityAt = now;
      this.waitingFlag = false;
    }
    if (c.waiting) {
      this.waitingFlag = true;
      this.choices = recent.choicesFrom(from);
    }
    return c;
  }

  /** The last DETECT_BUFFER_CHARS characters of stripped output. */
  get buf(): string {
    return this.recent.text();
  }

  private fromWhole(bytes: Uint8Array): ChunkSeen {
    const text = this.decoder.decode(bytes, { stream: true });
    return { stripped: strippedEnd(text), spinner: hasSpinner(text), rawCue: WORKING_CUE.test(text), length: text.length };
  }

  /**
   * A large chunk from its bytes and the end of its text, decoded alone; null when only the whole
   * text can give the same answers: the bytes may show a cue, or the stripped tail is too short.
   */
  private fromTail(bytes: Uint8Array): ChunkSeen | null {
    const start = tailStart(bytes);
    if (start < 0) return null;
    const { spinner, maybeCue } = scanRawBytes(bytes, this.before2, this.before1);
    if (maybeCue) return null;
    // A fresh decoder from a character start gives the end of the whole chunk's text, and is left
    // in the state the pane's decoder would be in. It may drop a byte-order mark the tail begins
    // with, which the pane's decoder keeps there; the tail is long enough to be cut after it.
    const decoder = new TextDecoder('utf-8');
    const tail = decoder.decode(bytes.subarray(start), { stream: true });
    // The same cut as strippedEnd's: the tail holds at least TAIL_CHARS, the head at least one more.
    const stripped = stripEscapes(tail.slice(-TAIL_CHARS));
    if (stripped.length < 2 * DETECT_BUFFER_CHARS) return null;
    this.decoder = decoder;
    // Without a raw cue the chunk's length places nothing.
    return { stripped, spinner, rawCue: false, length: 0 };
  }

  private keepEnd(bytes: Uint8Array): void {
    const n = bytes.length;
    if (n === 0) return;
    this.before2 = n >= 2 ? bytes[n - 2] : this.before1;
    this.before1 = bytes[n - 1];
  }

  /** The user's own input, typed or a quick reply: it answers the question shown. */
  answered(now: number): void {
    this.waitingFlag = false;
    this.answeredAt = this.appended;
    this.lastActivityAt = now;
  }

  /** What the emulator sends by itself (focus, cursor and device reports): activity, no answer. */
  activity(now: number): void {
    this.lastActivityAt = now;
  }

  /** A failed connect or a session that ends for good: no prompt is pending any more. */
  reset(): void {
    this.waitingFlag = false;
    this.state = 'idle';
  }

  /**
   * The state the timer publishes, by precedence: a prompt, fresh activity, a long silence of an
   * agent that was working when it fell silent.
   */
  derive(now: number): DetectState {
    if (this.waitingFlag) return 'waiting';
    if (now - this.lastActivityAt < ACTIVE_MS) return 'working';
    if (this.sawAgentCue && this.lastOutputWorking && this.lastActivityAt !== 0 && now - this.lastActivityAt > STALL_MS) return 'stalled';
    return 'idle';
  }

  snapshot(): AgentSnapshot {
    return { buf: this.buf, state: this.state, reason: this.reason };
  }
}
