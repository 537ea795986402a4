// Agent-state detection over recorded agent output: cues, chunk classification, the per-pane
// detector with split chunks, and the timing boundaries of the derived state.
import { describe, expect, it } from 'vitest';
import {
  ACTIVE_MS, STALL_MS, WAITING_CUES, WORKING_CUE, classifyChunk, hasSpinner, readAgentProbe,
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
    ['\u276f ls', []],
  ])('%s', (text, expected) => expect(matching(text)).toEqual(expected));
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
      else d.activity(now);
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
    d.activity(T0 + 200);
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
    d.activity(T0);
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
