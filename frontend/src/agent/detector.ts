// Cues a command-line coding agent prints while it works or asks for approval, and the
// classification of one output chunk. Pure: shared by every pane of the window.

export const AGENT_TICK_MS = 1500;
/** A pane counts as working while its last activity is younger than this. */
export const ACTIVE_MS = 4000;
/** An agent pane silent for longer than this has stalled. */
export const STALL_MS = 120_000;
export const DETECT_BUFFER_CHARS = 2000;
/** More braille cells than this in one chunk are graphics, not a spinner. */
export const MAX_BRAILLE = 4;

export const SPINNER_GLYPHS = '\u2722\u2733\u2734\u2736\u2737\u2738\u273b\u273d\u273e';
const SPINNER_GLYPH = new RegExp(`[${SPINNER_GLYPHS}]`);
// U+2800, the blank cell, is left out: blank braille is padding, not motion.
const BRAILLE = /[\u2801-\u28ff]/g;

export const WORKING_CUE = /(esc to interrupt|\u2191\s*[\d.]+k?\s*tokens|\btokens\s*\u00b7|compacting|thinking\u2026|tool use)/i;

export const WAITING_CUES: readonly RegExp[] = [
  /do you want to (proceed|continue|apply|allow|make|create|run)/i,
  /make this edit/i,
  /allow this (command|tool|edit)/i,
  /\u276f\s*\d[.)]/,
  // The choice word ends there: "1. Now the tokenizer…" in a summary is no choice.
  /\b\d[.)]\s*(yes|no|allow|deny|approve|reject|don'?t)\b/i,
  /\(y\/n\)/i,
  /\[y\/n\]/i,
  /\(yes\/no\)/i,
  /press enter to (continue|confirm)/i,
  /continue\?\s*$/im,
  /overwrite\?/i,
  /proceed\?/i,
  /waiting for your input/i,
  /confirm\?/i,
];

export type AgentReason = '' | 'agent-cue' | 'spinner' | 'prompt';

/** What the question asks for: a numbered choice, y or n, yes or no. */
export type PromptChoices = 'numbered' | 'yn' | 'yesno';

// The prompts whose own answers the quick-reply bar offers; the others take the numbered set.
export const PROMPT_CHOICES: readonly (readonly [RegExp, PromptChoices])[] = [
  [WAITING_CUES[3], 'numbered'],
  [WAITING_CUES[4], 'numbered'],
  [WAITING_CUES[5], 'yn'],
  [WAITING_CUES[6], 'yn'],
  [WAITING_CUES[7], 'yesno'],
];
const CHOICE_CUES = PROMPT_CHOICES.map(([re, kind]) => [new RegExp(re.source, re.flags + 'g'), kind] as const);

/** The choices of the question `text` (the text that waits) asks last. */
export function promptChoices(text: string): PromptChoices {
  let kind: PromptChoices = 'numbered';
  let at = -1;
  for (const [re, k] of CHOICE_CUES) {
    re.lastIndex = 0;
    for (let m = re.exec(text); m; m = re.exec(text)) {
      if (m.index > at) [at, kind] = [m.index, k];
    }
  }
  return kind;
}

export interface ChunkClass {
  working: boolean;
  waiting: boolean;
  strong: boolean;
  reason: AgentReason;
}

/** Whether a raw decoded chunk (escapes still in it) shows a spinner frame. */
export function hasSpinner(chunk: string): boolean {
  if (SPINNER_GLYPH.test(chunk)) return true;
  // Counted without a list of the matches: every chunk of every pane passes here.
  let n = 0;
  BRAILLE.lastIndex = 0;
  while (n <= MAX_BRAILLE && BRAILLE.test(chunk)) n++;
  BRAILLE.lastIndex = 0;
  return n >= 1 && n <= MAX_BRAILLE;
}

export function showsPrompt(text: string): boolean {
  return WAITING_CUES.some((re) => re.test(text));
}

const WORKING_CUE_ALL = new RegExp(WORKING_CUE.source, 'gi');

/**
 * Where the last working cue of `text` starts, as a search from its start finds them one after
 * another, or -1. Only its start is asked for, by searching again from where it was found.
 */
function lastCueAt(text: string): number {
  let from = -1;
  WORKING_CUE_ALL.lastIndex = 0;
  for (let at = 0; WORKING_CUE_ALL.test(text); at = WORKING_CUE_ALL.lastIndex) {
    from = at;
    // An empty match cannot occur (every alternative takes characters), so the search moves on.
  }
  if (from < 0) return -1;
  WORKING_CUE_ALL.lastIndex = from;
  const m = WORKING_CUE_ALL.exec(text);
  WORKING_CUE_ALL.lastIndex = 0;
  return m ? m.index : -1;
}

/**
 * `buffer` already ends with the stripped chunk; text before `from` was answered by the user and
 * no longer waits. A working cue counts only when no prompt follows it: a question printed after
 * the spinner stopped is a question, a spinner that starts again after it wins. A pane answers the
 * same questions from what each chunk adds (RecentText), without scanning its whole buffer.
 */
export function classifyChunk(chunk: string, buffer: string, from = 0): ChunkClass {
  // A cue only the raw chunk shows (in a title, or cut from the buffer) stands where the chunk begins.
  const cueAt = Math.max(lastCueAt(buffer), WORKING_CUE.test(chunk) ? Math.max(0, buffer.length - chunk.length) : -1);
  const spinner = hasSpinner(chunk);
  const strong = cueAt >= 0 && !showsPrompt(buffer.slice(cueAt));
  return chunkClass(spinner, strong, !spinner && !strong && showsPrompt(buffer.slice(Math.max(0, from))));
}

/** The class from the answers: a spinner, a working cue no prompt follows, a prompt (asked only without either). */
export function chunkClass(spinner: boolean, strong: boolean, prompt: boolean): ChunkClass {
  const working = spinner || strong;
  const reason: AgentReason = strong ? 'agent-cue' : spinner ? 'spinner' : '';
  if (working) return { working, waiting: false, strong, reason };
  return { working, waiting: prompt, strong, reason: prompt ? 'prompt' : reason };
}

// The raw chunk's tests on its UTF-8 bytes, for chunks too large to decode whole. A well-formed
// sequence decodes to its character whatever precedes it (a byte that breaks an earlier sequence
// is decoded again on its own, and no lead byte is a continuation byte), and a character comes
// from its bytes only; so the chunk's text holds a character exactly when its bytes do, once the
// bytes the decoder kept from the previous chunk are counted with it. ASCII characters come from
// their bytes, adjacent in the text when adjacent in the bytes, and /i never matches a non-ASCII
// character with an ASCII letter.

/** Third bytes of the spinner glyphs, all E2 9C xx. */
const GLYPH_LAST = new Uint8Array(256);
for (const g of SPINNER_GLYPHS) GLYPH_LAST[0x80 | (g.charCodeAt(0) & 0x3f)] = 1;

const NONE = 0;
const GLYPH = 1;
const CELL = 2;
const ARROW = 3;

/** The three bytes as one character that matters here. */
function kindOf(a: number, b: number, c: number): number {
  if (a !== 0xe2 || (c & 0xc0) !== 0x80) return NONE;
  if (b === 0x9c) return GLYPH_LAST[c] ? GLYPH : NONE;
  if (b === 0xa0) return c === 0x80 ? NONE : CELL; // U+2800 is blank
  if (b >= 0xa1 && b <= 0xa3) return CELL;
  return b === 0x86 && c === 0x91 ? ARROW : NONE;
}

const word = (w: string) => Uint8Array.from(w, (ch) => ch.charCodeAt(0));
const ESC_TO_INTERRUPT = word('esc to interrupt');
const COMPACTING = word('compacting');
const TOOL_USE = word('tool use');
const THINKING = word('thinking');

/** Whether `w` (lower case) stands at `at`, letters in any case. */
function wordAt(bytes: Uint8Array, at: number, w: Uint8Array): boolean {
  if (at < 0 || at + w.length > bytes.length) return false;
  for (let k = 0; k < w.length; k++) {
    const b = bytes[at + k];
    const ch = w[k];
    // Folding by 0x20 is exact for letters only; other bytes must be equal.
    if (b !== ch && (ch < 0x61 || (b | 0x20) !== ch)) return false;
  }
  return true;
}

// Bytes the scan stops at: the leads of the characters above, and a rare letter of each word.
const AT_E2 = 1;
const AT_C2 = 2;
const AT_P = 3;
const AT_U = 4;
const STOP = new Uint8Array(256);
STOP[0xe2] = AT_E2;
STOP[0xc2] = AT_C2;
STOP[0x70] = STOP[0x50] = AT_P;
STOP[0x75] = STOP[0x55] = AT_U;

export interface RawBytesSeen {
  spinner: boolean;
  /** The chunk may show a working cue: only its decoded text can tell. Unset, it shows none. */
  maybeCue: boolean;
}

const MAYBE_CUE: RawBytesSeen = { spinner: false, maybeCue: true };

/**
 * `hasSpinner` and a necessary condition for `WORKING_CUE` of the text the streaming decoder gives
 * for `bytes`; `before2` and `before1` are the stream's last two bytes before them (-1 if none).
 * Each cue needs ↑, ·, "thinking…" or one of its words; the rest of a cue is left to the regex.
 */
export function scanRawBytes(bytes: Uint8Array, before2: number, before1: number): RawBytesSeen {
  const n = bytes.length;
  const b0 = n > 0 ? bytes[0] : -1;
  const b1 = n > 1 ? bytes[1] : -1;
  let glyph = false;
  let cells = 0;
  // A character that began in the previous chunk and ends in this one is its text's first. A
  // middle dot or an ellipsis there has no word before it in this text, so it starts no cue.
  for (const k of [kindOf(before2, before1, b0), kindOf(before1, b0, b1)]) {
    if (k === ARROW) return MAYBE_CUE;
    if (k === GLYPH) glyph = true;
    else if (k === CELL) cells++;
  }
  // A character that ends in the next chunk is left to it.
  for (let i = 0; i < n; i++) {
    const stop = STOP[bytes[i]];
    if (stop === 0) continue;
    if (stop === AT_E2) {
      if (i + 2 >= n) continue;
      const b = bytes[i + 1];
      const c = bytes[i + 2];
      const k = kindOf(0xe2, b, c);
      if (k === GLYPH) glyph = true;
      else if (k === CELL) cells++;
      else if (k === ARROW || (b === 0x80 && c === 0xa6 && wordAt(bytes, i - THINKING.length, THINKING))) return MAYBE_CUE;
    } else if (stop === AT_C2) {
      if (i + 1 < n && bytes[i + 1] === 0xb7) return MAYBE_CUE;
    } else if (stop === AT_P) {
      // The letter before tells the words apart, and rules out most other p's at once.
      const before = bytes[i - 1] | 0x20;
      if (before === 0x6d ? wordAt(bytes, i - 3, COMPACTING) : before === 0x75 && wordAt(bytes, i - 14, ESC_TO_INTERRUPT)) return MAYBE_CUE;
    } else if (bytes[i - 1] === 0x20 && wordAt(bytes, i - 5, TOOL_USE)) {
      return MAYBE_CUE;
    }
  }
  return { spinner: glyph || (cells >= 1 && cells <= MAX_BRAILLE), maybeCue: false };
}

export type DetectState = 'idle' | 'working' | 'waiting' | 'stalled';

export interface AgentSnapshot {
  buf: string;
  state: DetectState;
  reason: AgentReason;
}

const agentProbes = new Map<string, () => AgentSnapshot>();

export function registerAgentProbe(paneId: string, getter: () => AgentSnapshot): void {
  agentProbes.set(paneId, getter);
}

export function unregisterAgentProbe(paneId: string): void {
  agentProbes.delete(paneId);
}

export function readAgentProbe(paneId: string): AgentSnapshot | null {
  return agentProbes.get(paneId)?.() ?? null;
}
