// A pane's detection buffer (the last DETECT_BUFFER_CHARS characters of its stripped output) with
// where its working cues and prompts start, brought up to date chunk by chunk. classifyChunk asks
// its questions of the whole buffer, and every chunk of every pane used to: the buffer copied and
// scanned whole for a spinner frame of a hundred characters, which 36 busy panes turned into
// gigabytes of garbage. Here the text stays in the pieces it came in, and a chunk scans only what
// may read differently since the last one: its own text, the characters before it that a cue not
// yet finished may have begun in, and a cue the buffer's front cut through. The answers are those
// of classifyChunk on the whole buffer.
//
// Why that is enough: the cues and the prompts are literal characters (at most LITERALS on any
// path of any pattern) and repetitions of white space, digits and full stops (their only ones).
// An attempt to match from a position with more than LITERALS other characters between it and
// the end cannot reach the end, so more text never changes its answer. A match reads at most one
// character beyond each of its ends (\b, $, the end of a repetition); the buffer is read as a
// string of its own, so before its front there is none.
import { DETECT_BUFFER_CHARS, PROMPT_CHOICES, WAITING_CUES, WORKING_CUE, type PromptChoices } from './detector';

/** At least the literal characters of the longest path of any cue or prompt ("press enter to continue"). */
const LITERALS = 32;

// Whether a repetition may take the character, by the engine's own \s: 0 not yet asked, 1 yes, 2 no.
const REPEATED = new Uint8Array(0x10000);
const REPEATED_CHAR = /[\s\d.]/;
function repeated(c: number): boolean {
  let k = REPEATED[c];
  if (k === 0) REPEATED[c] = k = REPEATED_CHAR.test(String.fromCharCode(c)) ? 1 : 2;
  return k === 1;
}

/** A word character of \b without the unicode flag. */
const isWord = (c: number) => (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f;

// Searches that say where a match starts (an empty look-ahead match leaves lastIndex there) and
// where it ends, without a match list each.
const CUE_NEXT = new RegExp(`(?=${WORKING_CUE.source})`, `${WORKING_CUE.flags}g`);
const CUE_HERE = new RegExp(WORKING_CUE.source, `${WORKING_CUE.flags}y`);
// One search for all prompts: m serves the one with $, and i changes nothing of the one without
// it (a pointer, digits and punctuation).
const PROMPTS = WAITING_CUES.map((re) => `(?:${re.source})`).join('|');
const PROMPT_NEXT = new RegExp(`(?=${PROMPTS})`, 'gim');
const PROMPT_HERE = new RegExp(PROMPTS, 'imy');
const CHOICE_HERE = PROMPT_CHOICES.map(([re]) => new RegExp(re.source, `${re.flags}y`));

/** Where the next match of the look-ahead `re` starts, at `from` or after, or -1. */
function nextStart(re: RegExp, text: string, from: number): number {
  re.lastIndex = from;
  return re.test(text) ? re.lastIndex : -1;
}

/** Where the match of the sticky `re` that starts at `at` ends, or -1. */
function endOf(re: RegExp, text: string, at: number): number {
  re.lastIndex = at;
  return re.test(text) ? re.lastIndex : -1;
}

/** Drops the first `k` of the first `n` entries of both lists, and any after them. */
function keep(a: number[], b: number[], k: number, n: number): void {
  if (k > 0) {
    a.copyWithin(0, k, n);
    b.copyWithin(0, k, n);
  }
  a.length = b.length = n - k;
}

export class RecentText {
  // The text from just before the buffer's front on, as it came: piece i starts at starts[i]
  // (positions count the characters of the pane's life).
  private readonly pieces: string[] = [];
  private readonly starts: number[] = [];
  private head = 0;
  private end = 0;
  /** Where the buffer starts. */
  front = 0;
  // The working cues a search from the front finds one after another.
  private readonly cueStart: number[] = [];
  private readonly cueEnd: number[] = [];
  // Every position in the buffer where a prompt starts, and which of PROMPT_CHOICES do (bit j).
  private readonly promptAt: number[] = [];
  private readonly promptChoice: number[] = [];
  // Cues found anew at the front, before they join the others.
  private readonly foundStart: number[] = [];
  private readonly foundEnd: number[] = [];

  /** The buffer's text. Made on demand: it is what a pane never copies per chunk. */
  text(): string {
    return this.slice(this.front, this.end);
  }

  /** Where the buffer's last working cue starts, or -1. */
  lastCue(): number {
    const n = this.cueStart.length;
    return n > 0 ? this.cueStart[n - 1] : -1;
  }

  /** Whether the buffer from `at` on (at the front or after), read as a text of its own, shows a prompt. */
  promptFrom(at: number): boolean {
    const n = this.promptAt.length;
    const last = n > 0 ? this.promptAt[n - 1] : -1;
    if (last > at) return true;
    const alone = this.aloneEnd(PROMPT_HERE, at);
    return alone === undefined ? last === at : alone >= 0;
  }

  /** promptChoices of the buffer from `at` on: the choices of the question asked last. */
  choicesFrom(at: number): PromptChoices {
    let kind: PromptChoices = 'numbered';
    let best = -1;
    const starts = this.promptAt;
    const choices = this.promptChoice;
    for (let j = 0; j < CHOICE_HERE.length; j++) {
      let last = -1;
      let i = starts.length - 1;
      for (; i >= 0 && starts[i] > at; i--) {
        if (choices[i] & (1 << j)) {
          last = starts[i];
          break;
        }
      }
      if (last < 0) {
        const alone = this.aloneEnd(CHOICE_HERE[j], at);
        const here = alone === undefined ? i >= 0 && starts[i] === at && (choices[i] & (1 << j)) !== 0 : alone >= 0;
        if (here) last = at;
      }
      if (last > best) {
        best = last;
        kind = PROMPT_CHOICES[j][1];
      }
    }
    return kind;
  }

  /** Appends a chunk's stripped text; the buffer keeps the last DETECT_BUFFER_CHARS characters. */
  add(piece: string): void {
    if (!piece) return;
    const settled = this.unsettledFrom();
    // Only the character before the front is kept beyond the buffer.
    const kept = piece.length > DETECT_BUFFER_CHARS + 1 ? piece.slice(-(DETECT_BUFFER_CHARS + 1)) : piece;
    this.pieces.push(kept);
    this.starts.push(this.end + piece.length - kept.length);
    this.end += piece.length;
    const front = Math.max(0, this.end - DETECT_BUFFER_CHARS);
    const from = Math.max(front, settled);
    this.letGo(front - 1);
    const base = from > 0 ? from - 1 : 0;
    const fresh = this.slice(base, this.end);
    this.updateCues(front, from, fresh, base);
    this.updatePrompts(front, from, fresh, base);
    this.front = front;
  }

  /** Where the positions begin whose matches more text may change: those with at most LITERALS other characters after them. */
  private unsettledFrom(): number {
    let other = 0;
    for (let i = this.pieces.length - 1; i >= this.head; i--) {
      const p = this.pieces[i];
      for (let k = p.length - 1; k >= 0; k--) {
        if (!repeated(p.charCodeAt(k)) && ++other > LITERALS) return this.starts[i] + k + 1;
      }
    }
    return 0;
  }

  /** Past all that a match starting at `at` or before can read: the LITERALS + 1-th other character from `at`, or the end. */
  private reach(at: number): number {
    let other = 0;
    for (let i = this.pieceAt(at); i < this.pieces.length; i++) {
      const p = this.pieces[i];
      const s = this.starts[i];
      for (let k = Math.max(0, at - s); k < p.length; k++) {
        if (!repeated(p.charCodeAt(k)) && ++other > LITERALS) return s + k + 1;
      }
    }
    return this.end;
  }

  /** The piece that holds position `at` (the first kept one for a position before it). */
  private pieceAt(at: number): number {
    let lo = this.head;
    let hi = this.pieces.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  private codeAt(at: number): number {
    if (at < 0 || this.head >= this.pieces.length) return -1;
    const i = this.pieceAt(at);
    const k = at - this.starts[i];
    return k >= 0 && k < this.pieces[i].length ? this.pieces[i].charCodeAt(k) : -1;
  }

  private slice(from: number, to: number): string {
    if (from >= to) return '';
    let i = this.pieceAt(from);
    let out = this.pieces[i].slice(Math.max(0, from - this.starts[i]), to - this.starts[i]);
    for (i++; i < this.pieces.length && this.starts[i] < to; i++) out += this.pieces[i].slice(0, to - this.starts[i]);
    return out;
  }

  /** Lets go of the pieces that end before `at`. */
  private letGo(at: number): void {
    const { pieces, starts } = this;
    let h = this.head;
    while (h < pieces.length - 1 && starts[h + 1] <= at) pieces[h++] = '';
    this.head = h;
    if (h >= 64 && 2 * h >= pieces.length) {
      pieces.copyWithin(0, h);
      starts.copyWithin(0, h);
      pieces.length = starts.length = pieces.length - h;
      this.head = 0;
    }
  }

  /**
   * Where the match of the sticky `re` at `at` ends when the text from `at` on is read as a string
   * of its own (-1: none), or undefined when that reads as the text around it does: no character
   * before it, or one that is not a word character, which no \b tells from none.
   */
  private aloneEnd(re: RegExp, at: number): number | undefined {
    const before = this.codeAt(at - 1);
    if (before < 0 || !isWord(before)) return undefined;
    const e = endOf(re, this.slice(at, this.reach(at)), 0);
    return e < 0 ? -1 : at + e;
  }

  /**
   * The chain of cues from the new front: the settled ones stay, except where the front cut one (a
   * cue may start inside it, which the old search stepped over) or reads differently without the
   * character before it; from `from` on the chain is searched again in `fresh` (the text from `base`).
   */
  private updateCues(front: number, from: number, fresh: string, base: number): void {
    const starts = this.cueStart;
    const ends = this.cueEnd;
    let n = starts.length;
    while (n > 0 && starts[n - 1] >= from) n--;
    let i = 0;
    while (i < n && starts[i] < front) i++;
    const found = this.foundStart;
    const foundEnd = this.foundEnd;
    found.length = foundEnd.length = 0;
    // Where the new chain's search stands.
    let pos = front;
    if (front !== this.front) {
      // The end of the last old cue that starts before pos: pos is inside it while that is past pos.
      let covered = i > 0 ? ends[i - 1] : -1;
      for (;;) {
        while (i < n && starts[i] < pos) covered = ends[i++];
        const alone = pos === front ? this.aloneEnd(CUE_HERE, front) : undefined;
        // In a gap of the old chain (or at one of its cues) the old chain goes on as it was.
        if ((covered <= pos && alone === undefined) || pos >= from) break;
        if (alone !== undefined && alone >= 0) {
          found.push(front);
          foundEnd.push(alone);
          pos = alone;
          continue;
        }
        const first = alone === -1 ? pos + 1 : pos;
        const limit = Math.max(covered, pos + 1);
        let x = -1;
        const b = pos > 0 ? pos - 1 : 0;
        const text = first < limit ? this.slice(b, this.reach(limit - 1)) : '';
        if (first < limit) x = nextStart(CUE_NEXT, text, first - b);
        if (x < 0 || b + x >= limit) {
          pos = limit;
          continue;
        }
        found.push(b + x);
        foundEnd.push(b + endOf(CUE_HERE, text, x));
        pos = foundEnd[foundEnd.length - 1];
      }
    }
    // The chain is what was found at the front, then the old cues from i on.
    const f = found.length;
    const m = n - i;
    if (f !== i) {
      while (starts.length < f + m) starts.push(0), ends.push(0);
      starts.copyWithin(f, i, n);
      ends.copyWithin(f, i, n);
    }
    for (let j = 0; j < f; j++) {
      starts[j] = found[j];
      ends[j] = foundEnd[j];
    }
    starts.length = ends.length = f + m;
    // Between the last settled cue and `from` nothing starts.
    pos = Math.max(from, m > 0 ? ends[f + m - 1] : pos);
    if (pos === front) {
      const alone = this.aloneEnd(CUE_HERE, front);
      if (alone !== undefined && alone >= 0) {
        starts.push(front);
        ends.push(alone);
        pos = alone;
      } else if (alone !== undefined) pos = front + 1;
    }
    for (let x = nextStart(CUE_NEXT, fresh, pos - base); x >= 0; ) {
      const e = endOf(CUE_HERE, fresh, x);
      starts.push(base + x);
      ends.push(base + e);
      x = nextStart(CUE_NEXT, fresh, e);
    }
  }

  /** The prompts' starts: those settled and in the buffer stay, from `from` on they are searched again. */
  private updatePrompts(front: number, from: number, fresh: string, base: number): void {
    const starts = this.promptAt;
    const choices = this.promptChoice;
    let n = starts.length;
    while (n > 0 && starts[n - 1] >= from) n--;
    let k = 0;
    while (k < n && starts[k] < front) k++;
    keep(starts, choices, k, n);
    for (let x = nextStart(PROMPT_NEXT, fresh, from - base); x >= 0; x = nextStart(PROMPT_NEXT, fresh, x + 1)) {
      let bits = 0;
      for (let j = 0; j < CHOICE_HERE.length; j++) if (endOf(CHOICE_HERE[j], fresh, x) >= 0) bits |= 1 << j;
      starts.push(base + x);
      choices.push(bits);
    }
  }
}
