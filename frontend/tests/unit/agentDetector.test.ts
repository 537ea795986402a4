// Agent-state detection over recorded agent output: cues, chunk classification, the per-pane
// detector with split chunks, and the timing boundaries of the derived state.
import { describe, expect, it } from 'vitest';
import {
  ACTIVE_MS, STALL_MS, WAITING_CUES, WORKING_CUE, classifyChunk, hasSpinner, promptChoices, readAgentProbe,
  registerAgentProbe, unregisterAgentProbe,
} from '../../src/agent/detector';
import { PaneDetector } from '../../src/agent/paneDetector';
import { stripEscapes } from '../../src/agent/stripEscapes';

const enc = (s: string) => new TextEncoder().encode(s);

// Frames as a coding agent redraws them: cursor moves, colours, a glyph or braille cell, a counter.
const FRAME_GLYPH = '\x1b[2K\x1b[1G\x1b[38;5;174m\u273b\x1b[39m Pondering\u2026 \x1b[2m(3s \u00b7 \u2191 1.2k tokens \u00b7 esc to interrupt)\x1b[22m';
const FRAME_BRAILLE = '\r\x1b[K\x1b[36m\u280b\x1b[0m Building';
const FRAME_PLAIN_GLYPH = '\r\x1b[K\x1b[33m\u2736\x1b[0m Reticulating';
const APPROVAL =
  '\x1b[1mDo you want to proceed?\x1b[22m\r\n\x1b[36m\u276f 1. Yes\x1b[39m\r\n  2. Yes, and don\'t ask again this session\r\n' +
  '  3. No, and tell me what to do differently \x1b[2m(esc)\x1b[22m\r\n';
const SHELL_PROMPT = '\x1b]7;file://box/home/me\x07\x1b[01;32mme@box\x1b[00m:\x1b[01;34m~\x1b[00m$ ';
const filler = (n: number) => 'x'.repeat(n - 2) + '\r\n';

describe('spinner', () => {
  it.each([
    ['one braille cell alone', '\u280b', true],
    ['a braille frame with escapes', FRAME_BRAILLE, true],
    ['four braille cells', '\u2801\u2802\u2803\u2804', true],
    ['five braille cells are graphics', '\u2801\u2802\u2803\u2804\u2805', false],
    ['the blank braille cell does not count', '\u2800\u2800', false],
    ['the last braille cell counts', '\u28ff', true],
    ['every spinner glyph', '\u2722', true],
    ['glyph U+273E', '\u273e', true],
    ['a glyph among many braille cells', '\u2801\u2802\u2803\u2804\u2805\u2806 \u2733', true],
    ['plain text', 'compiling 12 files', false],
  ])('%s', (_, chunk, expected) => expect(hasSpinner(chunk)).toBe(expected));
});

describe('working cue', () => {
  it.each([
    ['esc to interrupt', 'press ESC to interrupt', true],
    ['arrow, figure with k, tokens', '\u2191 1.2k tokens', true],
    ['arrow, plain figure, tokens', '\u219112tokens', true],
    ['tokens alone', '12 tokens used', false],
    ['tokens and a middle dot', 'tokens \u00b7 3s', true],
    ['tokens glued to a word before it', 'mytokens \u00b7', false],
    ['compacting, any case', 'Compacting conversation', true],
    ['thinking with the ellipsis character', 'Thinking\u2026', true],
    ['thinking with three full stops', 'thinking...', false],
    ['tool use', 'Tool use: Bash', true],
  ])('%s', (_, text, expected) => expect(WORKING_CUE.test(text)).toBe(expected));
});

describe('waiting cues', () => {
  const matching = (text: string) => WAITING_CUES.map((re, i) => (re.test(text) ? i + 1 : 0)).filter(Boolean);
  it.each([
    ['Do you want to make this edit to a.ts?', [1, 2]],
    ['Allow this command?', [3]],
    ['\u276f 1. Yes', [4, 5]],
    ['\u276f1)', [4]],
    ['2) Don\'t allow', [5]],
    ['  3. dont', [5]],
    ['Delete it? (y/N)', [6]],
    ['Install [Y/n]', [7]],
    ['Really (yes/no)', [8]],
    ['Press Enter to continue', [9]],
    ['Continue?', [10]],
    ['line one\nshall we continue?   \nline three', [10]],
    ['continue? or not', []],
    ['Overwrite? ', [11]],
    ['Proceed?', [12]],
    ['Waiting for your input', [13]],
    ['Confirm?', [14]],
    ['12. yesterday', []],
    // A numbered summary: the words only begin like a choice.
    ['1. Now the tokenizer accepts a trailing comma', []],
    ['2. Allowed empty input', []],
    ['3. Nothing else changed', []],
    ['1. Yes', [5]],
    ['2. No, and tell me what to do differently', [5]],
    ['3. Don\'t ask again', [5]],
    ['1) deny.', [5]],
    ['\u276f ls', []],
  ])('%s', (text, expected) => expect(matching(text)).toEqual(expected));
});

describe('the choices a question offers: those of the last one asked', () => {
  it.each([
    ['Proceed? (y/n) then \u276f 1. Yes', 'numbered'],
    ['\u276f 1. Yes\r\n  2. No\r\nKeep the file? [Y/n]', 'yn'],
    ['Continue connecting (yes/no)? ', 'yesno'],
    ['Press Enter to continue', 'numbered'],
  ])('%s', (text, want) => expect(promptChoices(text)).toBe(want));
});

describe('chunk classification', () => {
  it.each([
    ['a braille frame', FRAME_BRAILLE, '', { working: true, waiting: false, strong: false, reason: 'spinner' }],
    ['a glyph with esc to interrupt', FRAME_GLYPH, '', { working: true, waiting: false, strong: true, reason: 'agent-cue' }],
    ['an approval prompt', APPROVAL, '', { working: false, waiting: true, strong: false, reason: 'prompt' }],
    ['a prompt with a spinner frame', APPROVAL + FRAME_PLAIN_GLYPH, '', { working: true, waiting: false, strong: false, reason: 'spinner' }],
    ['a prompt after a working cue in the buffer', APPROVAL, 'esc to interrupt\r\n', { working: false, waiting: true, strong: false, reason: 'prompt' }],
    ['a working cue after a prompt in the buffer', FRAME_GLYPH, APPROVAL, { working: true, waiting: false, strong: true, reason: 'agent-cue' }],
    ['a plain shell prompt', SHELL_PROMPT, '', { working: false, waiting: false, strong: false, reason: '' }],
  ])('%s', (_, chunk, before, expected) => {
    // The buffer ends with the stripped chunk, as the pane builds it.
    expect(classifyChunk(chunk, before + stripEscapes(chunk))).toEqual(expected);
  });
});

// Screens of an agent at the end of its task and at its questions, as it draws them.
const INPUT_BOX =
  '\x1b[2m\u256d' + '\u2500'.repeat(40) + '\u256e\x1b[22m\r\n\x1b[2m\u2502\x1b[22m > \x1b[7m \x1b[27m' + ' '.repeat(36) +
  '\x1b[2m\u2502\x1b[22m\r\n\x1b[2m\u2570' + '\u2500'.repeat(40) + '\u256f\x1b[22m\r\n  \x1b[2m? for shortcuts\x1b[22m\r\n';
const SUMMARY =
  '\r\x1b[2K\x1b[1A\x1b[2K\x1b[38;5;246m\u23fa\x1b[39m Done. Two changes:\r\n\r\n' +
  '  1. Now the tokenizer accepts a trailing comma in lists.\r\n' +
  '  2. Allowed empty input in parseArgs (it returns []).\r\n\r\n' + INPUT_BOX;
const BOXED_APPROVAL =
  '\x1b[2K\r\x1b[38;5;174m\u256d' + '\u2500'.repeat(40) + '\u256e\x1b[39m\r\n\u2502 Bash command\r\n\u2502   rm -rf build\r\n' +
  '\u2502 Do you want to proceed?\r\n\u2502 \x1b[36m\u276f 1. Yes\x1b[39m\r\n\u2502   2. Yes, and don\'t ask again for rm commands\r\n' +
  '\u2502   3. No, and tell me what to do differently (esc)\r\n\u2570' + '\u2500'.repeat(40) + '\u256f\r\n';
const SHELL_AFTER_AGENT = '\r\x1b[2K\x1b[?25h\x1b[?1004l\x1b[?2004h' + SHELL_PROMPT;

describe('what an agent\'s screens make of its pane', () => {
  const T0 = 1_700_000_000_000;
  type Step = string | { key: true } | { report: string } | { silent: number };
  const KEY = { key: true } as const;
  const FOCUS_IN = { report: '\x1b[I' } as const;
  const silent = (ms: number) => ({ silent: ms });
  const LONG = STALL_MS + 5000;

  it.each<[string, Step[], string, string?]>([
    ['a numbered summary after the spinner', [FRAME_GLYPH, SUMMARY, silent(ACTIVE_MS)], 'idle'],
    ['a bordered question with numbered choices', [FRAME_GLYPH, BOXED_APPROVAL], 'waiting', 'numbered'],
    ['a y/n question', [FRAME_BRAILLE, '\r\x1b[2KApply the edit to 3 files? (y/n) '], 'waiting', 'yn'],
    ['a [y/N] question', ['Remove the old build? [y/N] '], 'waiting', 'yn'],
    ['a (yes/no) question', ['Really overwrite main.rs (yes/no) '], 'waiting', 'yesno'],
    ['a y/n question after an answered numbered one', [BOXED_APPROVAL, KEY, '1\r\n', 'Also commit? (y/n) '], 'waiting', 'yn'],
    ['a spinner, then silence of more than 2 minutes', [FRAME_GLYPH, FRAME_BRAILLE, silent(LONG)], 'stalled'],
    ['a spinner, a summary and an input box, then silence', [FRAME_GLYPH, SUMMARY, silent(LONG)], 'idle'],
    ['an agent that exits to the shell', [FRAME_GLYPH, SHELL_AFTER_AGENT, silent(LONG)], 'idle'],
    ['a shell that printed one agent-like line', ['press esc to interrupt\r\n', SHELL_PROMPT, silent(LONG)], 'idle'],
    ['a spinner that stopped on a blank redraw', [FRAME_GLYPH, '\r\x1b[2K\x1b[?25l', silent(LONG)], 'stalled'],
    ['a focus-in report after a question', [FRAME_GLYPH, BOXED_APPROVAL, FOCUS_IN, silent(ACTIVE_MS)], 'waiting', 'numbered'],
    ['a focus-in report after a question, then typing', [BOXED_APPROVAL, FOCUS_IN, KEY], 'working'],
    ['an answered question, then the agent falls silent', [FRAME_GLYPH, BOXED_APPROVAL, KEY, silent(LONG)], 'idle'],
  ])('%s', (_, steps, state, choices) => {
    const d = new PaneDetector();
    let now = T0;
    for (const step of steps) {
      now += 100;
      if (typeof step === 'string') d.feed(enc(step), now);
      else if ('key' in step) d.answered(now);
      else if ('report' in step) d.activity(now);
      else now += step.silent;
    }
    expect(d.derive(now)).toBe(state);
    if (choices) expect(d.choices).toBe(choices);
  });
});

describe('pane detector', () => {
  const T0 = 1_700_000_000_000;

  // Output and keystrokes in arrival order, then whether the pane waits.
  type Step = string | { key: true };
  const KEY = { key: true } as const;
  it.each<[string, Step[], boolean]>([
    ['a spinner that stopped, then its question', [FRAME_GLYPH, '\r\x1b[2K', APPROVAL], true],
    ['the question in the same chunk as the last cue', [FRAME_GLYPH.replace('\u273b', ' ') + '\r\n' + APPROVAL], true],
    ['a spinner that starts again after the question', [FRAME_GLYPH, APPROVAL, FRAME_GLYPH], false],
    ['a counter without a glyph after the question', [APPROVAL, '\r(\u2191 3k tokens)'], false],
    ['a question, then a redraw that is not working', [APPROVAL, '\x1b[?25h'], true],
    ['a question answered by a keystroke', [APPROVAL, KEY, '1\r\n'], false],
    ['an answer, then the agent asks again', [APPROVAL, KEY, 'Edited a.ts\r\n', APPROVAL], true],
    ['an answer echoed in the chunk of a new question', [APPROVAL, KEY, '1\r\nOverwrite? '], true],
    ['an answered question after its spinner', [FRAME_GLYPH, APPROVAL, KEY, 'ok\r\n', '\r\n'], false],
    ['an answer, then a cue pushed out by filler', [FRAME_GLYPH, KEY, filler(2000), APPROVAL], true],
  ])('%s', (_, steps, waits) => {
    const d = new PaneDetector();
    let now = T0;
    for (const step of steps) {
      now += 100;
      if (typeof step === 'string') d.feed(enc(step), now);
      else d.answered(now);
    }
    expect(d.waitingFlag).toBe(waits);
    expect(d.derive(now) === 'waiting').toBe(waits);
  });

  it('an agent that asks after its spinner waits; working again after the answer, never waiting again', () => {
    const d = new PaneDetector();
    d.feed(enc(FRAME_GLYPH), T0);
    expect([d.sawAgentCue, d.lastActivityAt, d.reason]).toEqual([true, T0, 'agent-cue']);
    d.feed(enc(APPROVAL), T0 + 100);
    expect([d.waitingFlag, d.reason, d.derive(T0 + 100)]).toEqual([true, 'prompt', 'waiting']);
    d.answered(T0 + 200);
    expect(d.derive(T0 + 200)).toBe('working');
    d.feed(enc('1'), T0 + 300);
    expect(d.waitingFlag).toBe(false);
    expect(d.derive(T0 + 200 + ACTIVE_MS)).toBe('idle');
  });

  it('keeps only the last 2,000 stripped characters', () => {
    const d = new PaneDetector();
    d.feed(enc('\x1b[31m' + 'a'.repeat(1500) + '\x1b[0m'), T0);
    d.feed(enc('b'.repeat(1000)), T0);
    expect(d.buf).toBe('a'.repeat(1000) + 'b'.repeat(1000));
  });

  it.each([
    ['plain lines', 'line of output\r\n'],
    ['coloured lines', '\x1b[1;31mred\x1b[0m \x1b[38;5;42mgreen\x1b[0m\r\n'],
    ['lines that are mostly escapes', '\x1b[2K\x1b[1G\x1b[38;5;174m\x1b[39m\x1b]8;;https://example.com/a\x07x\x1b]8;;\x07\r\n'],
  ])('a long chunk of %s keeps the buffer that stripping all of it gives', (_, line) => {
    const chunk = line.repeat(Math.ceil(200_000 / line.length)) + APPROVAL;
    const d = new PaneDetector();
    d.feed(enc(chunk), T0);
    expect(d.buf).toBe(stripEscapes(chunk).slice(-2000));
    expect(d.waitingFlag).toBe(true);
  });

  it('an escape split across chunks stays in the buffer in both pieces', () => {
    const d = new PaneDetector();
    d.feed(enc('red\x1b'), T0);
    d.feed(enc('[0m plain'), T0);
    expect(d.buf).toBe('red\x1b[0m plain');
  });

  it('a character split across chunks is completed by the next one', () => {
    const glyph = enc('\u273b Working');
    const d = new PaneDetector();
    expect(d.feed(glyph.slice(0, 2), T0).working).toBe(false);
    expect(d.feed(glyph.slice(2), T0 + 1)).toMatchObject({ working: true, reason: 'spinner' });
    expect(d.buf).toBe('\u273b Working');
    // Four bytes of an astral character in three chunks, then an invalid byte.
    const emoji = enc('\u{1F600}');
    d.feed(emoji.slice(0, 1), T0);
    d.feed(emoji.slice(1, 3), T0);
    d.feed(new Uint8Array([...emoji.slice(3), 0xff]), T0);
    expect(d.buf.endsWith('\u{1F600}\ufffd')).toBe(true);
  });

  it.each([
    ['activity 3,999 ms ago is working', true, ACTIVE_MS - 1, 'working'],
    ['activity exactly 4,000 ms ago is not', true, ACTIVE_MS, 'idle'],
    ['an agent silent exactly 120,000 ms is not yet stalled', true, STALL_MS, 'idle'],
    ['an agent silent a moment longer has stalled', true, STALL_MS + 1, 'stalled'],
    ['a plain shell never stalls', false, 60 * STALL_MS, 'idle'],
  ])('%s', (_, agent, silence, expected) => {
    const d = new PaneDetector();
    d.feed(enc(FRAME_BRAILLE), T0);
    d.sawAgentCue = agent;
    expect(d.derive(T0 + silence)).toBe(expected);
  });

  it('a pane that never showed any activity stays idle', () => {
    const d = new PaneDetector();
    d.sawAgentCue = true;
    expect(d.derive(T0 + 10 * STALL_MS)).toBe('idle');
  });

  it('a prompt ranks above fresh activity, a reset clears it', () => {
    const d = new PaneDetector();
    d.feed(enc('Overwrite? '), T0);
    d.lastActivityAt = T0;
    expect(d.derive(T0 + 1)).toBe('waiting');
    d.state = 'waiting';
    d.reset();
    expect([d.waitingFlag, d.state]).toEqual([false, 'idle']);
  });

  it('the probe registry returns the snapshot of a registered pane', () => {
    const d = new PaneDetector();
    d.feed(enc(FRAME_BRAILLE), T0);
    registerAgentProbe('p1', () => d.snapshot());
    expect(readAgentProbe('p1')).toEqual({ buf: '\r\u280b Building', state: 'idle', reason: 'spinner' });
    unregisterAgentProbe('p1');
    expect(readAgentProbe('p1')).toBeNull();
  });
});
