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
  /\b\d[.)]\s*(yes|no|allow|deny|approve|reject|don'?t)/i,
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

export interface ChunkClass {
  working: boolean;
  waiting: boolean;
  strong: boolean;
  reason: AgentReason;
}

/** Whether a raw decoded chunk (escapes still in it) shows a spinner frame. */
export function hasSpinner(chunk: string): boolean {
  if (SPINNER_GLYPH.test(chunk)) return true;
  const n = chunk.match(BRAILLE)?.length ?? 0;
  return n >= 1 && n <= MAX_BRAILLE;
}

export function showsPrompt(text: string): boolean {
  return WAITING_CUES.some((re) => re.test(text));
}

const WORKING_CUE_ALL = new RegExp(WORKING_CUE.source, 'gi');

/** Where the last working cue of `text` starts, or -1. */
function lastCueAt(text: string): number {
  let at = -1;
  WORKING_CUE_ALL.lastIndex = 0;
  for (let m = WORKING_CUE_ALL.exec(text); m; m = WORKING_CUE_ALL.exec(text)) at = m.index;
  return at;
}

/**
 * `buffer` already ends with the stripped chunk; text before `from` was answered by the user and
 * no longer waits. A working cue counts only when no prompt follows it: a question printed after
 * the spinner stopped is a question, a spinner that starts again after it wins.
 */
export function classifyChunk(chunk: string, buffer: string, from = 0): ChunkClass {
  const spinner = hasSpinner(chunk);
  // A cue only the raw chunk shows (in a title, or cut from the buffer) stands where the chunk begins.
  const cueAt = Math.max(lastCueAt(buffer), WORKING_CUE.test(chunk) ? Math.max(0, buffer.length - chunk.length) : -1);
  const strong = cueAt >= 0 && !showsPrompt(buffer.slice(cueAt));
  const working = spinner || strong;
  const reason: AgentReason = strong ? 'agent-cue' : spinner ? 'spinner' : '';
  if (working) return { working, waiting: false, strong, reason };
  const waiting = showsPrompt(buffer.slice(Math.max(0, from)));
  return { working, waiting, strong, reason: waiting ? 'prompt' : reason };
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
