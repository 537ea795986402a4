// The pane's detector answers each chunk from what it added to the buffer; it must answer exactly
// as classifying the whole buffer does, chunk after chunk, however the cues and prompts fall on
// the chunks' edges, the buffer's front, white space and digit runs, and word characters before them.
import { describe, expect, it } from 'vitest';
import { DETECT_BUFFER_CHARS, classifyChunk, promptChoices, type ChunkClass } from '../../src/agent/detector';
import { PaneDetector } from '../../src/agent/paneDetector';
import { stripEscapes } from '../../src/agent/stripEscapes';

const enc = (s: string) => new TextEncoder().encode(s);

// Every chunk decoded, stripped and classified with the whole buffer.
class WholeBufferDetector {
  private readonly decoder = new TextDecoder('utf-8');
  buf = '';
  waitingFlag = false;
  sawAgentCue = false;
  reason = '';
  choices = 'numbered';
  private appended = 0;
  private answeredAt = 0;

  feed(bytes: Uint8Array): ChunkClass {
    const text = this.decoder.decode(bytes, { stream: true });
    const stripped = stripEscapes(text);
    this.appended += stripped.length;
    this.buf = (this.buf + stripped).slice(-DETECT_BUFFER_CHARS);
    const from = this.buf.length - (this.appended - this.answeredAt);
    const c = classifyChunk(text, this.buf, from);
    if (c.reason) this.reason = c.reason;
    if (c.strong) this.sawAgentCue = true;
    if (c.working) this.waitingFlag = false;
    if (c.waiting) {
      this.waitingFlag = true;
      this.choices = promptChoices(this.buf.slice(Math.max(0, from)));
    }
    return c;
  }

  answered(): void {
    this.waitingFlag = false;
    this.answeredAt = this.appended;
  }
}

function random(seed: number) {
  let s = seed >>> 0 || 1;
  const next = () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 4294967296;
  };
  const int = (lo: number, hi: number) => lo + Math.floor(next() * (hi - lo + 1));
  return { next, int, pick: <T,>(xs: readonly T[]) => xs[int(0, xs.length - 1)] };
}

// Pieces that make cues and prompts, nearly make them, overlap them, or break them apart.
const PIECES = [
  'esc to interrupt', 'ESC to Interrupt', 'esc to', ' interrupt', '\u2191', '\u2191 ', '1.2', '12', 'k', 'K ', ' tokens', 'tokens',
  ' \u00b7', '\u00b7', 'compacting', 'Compac', 'ting', 'thinking\u2026', 'thinking', '\u2026', 'tool use', 'Tool Use', 'tool',
  'interrupthinking\u2026', 'tool usesc to interrupt', 'mytokens \u00b7', 'x', 'ab', '_', '9', '3.', '1. yes', '1. Yes\r\n',
  '1. yesterday', '2) No', '2)', ' no', 'deny', '\u276f 1.', '\u276f', ' 2)', '(y/n)', '[Y/n] ', '(yes/no)', '(y/', 'n)',
  'Continue?', 'continue?  ', 'continue? or not', 'Proceed?', 'Overwrite?', 'confirm?', 'Do you want to proceed?',
  'Do you want to', ' make this edit', 'allow this command', 'press enter to continue', 'waiting for your input',
  '\r\n', '\n', '\r', ' ', '   ', '\t', '\u00a0', '\u3000', '\x1b[2K', '\x1b[1;32m', '\x1b[0m', '\x1b]0;esc to interrupt\x07',
  '\x1b]0;title\x07', '\u280b', '\u273b', '\ud55c\uad6d\uc5b4', '\u2500\u2500', '\u2502 ', 'done', 'lines ', 'Working\u2026',
];
const RUNS = [' '.repeat(60), '\r\n'.repeat(30), '1234567890.'.repeat(6), ' \t'.repeat(40), '0'.repeat(45)];
const FILLER = 'compiling the handler so it keeps order when output arrives late\r\n';

function chunkOf(r: ReturnType<typeof random>): string {
  const plan = r.next();
  if (plan < 0.05) return FILLER.repeat(r.int(1, 40));
  if (plan < 0.12) return r.pick(RUNS) + r.pick(PIECES);
  let out = '';
  for (let k = r.int(1, 8); k > 0; k--) out += r.pick(PIECES);
  return out;
}

type Step = string | 'key';

/** A stream of chunks; most are cut at a random character so that pieces fall on both sides. */
function stream(seed: number, chunks: number): Step[] {
  const r = random(seed);
  const steps: Step[] = [];
  let carry = '';
  for (let i = 0; i < chunks; i++) {
    const text = carry + chunkOf(r);
    const cut = r.next() < 0.6 ? r.int(0, text.length) : text.length;
    steps.push(text.slice(0, cut));
    carry = text.slice(cut);
    if (r.next() < 0.06) steps.push('key');
  }
  steps.push(carry);
  return steps;
}

function expectSame(steps: Step[], label: string): void {
  const d = new PaneDetector();
  const ref = new WholeBufferDetector();
  steps.forEach((step, i) => {
    if (step === 'key') {
      d.answered(i);
      ref.answered();
      return;
    }
    const bytes = enc(step);
    const where = `${label} step ${i} ${JSON.stringify(step.slice(0, 60))}`;
    expect(d.feed(bytes, i), where).toEqual(ref.feed(bytes));
    expect([d.waitingFlag, d.sawAgentCue, d.reason, d.waitingFlag ? d.choices : ''], where).toEqual([
      ref.waitingFlag, ref.sawAgentCue, ref.reason, ref.waitingFlag ? ref.choices : '',
    ]);
    if (i % 7 === 0) expect(d.buf, where).toBe(ref.buf);
  });
  expect(d.buf).toBe(ref.buf);
}

describe('the buffer answered from what each chunk adds', () => {
  it('seeded streams of small chunks over many buffers\u2019 worth of text', () => {
    for (let seed = 1; seed <= 60; seed++) expectSame(stream(seed, 500), `seed ${seed}`);
  }, 120_000);

  it.each<[string, Step[]]>([
    // The front cuts the first cue of a pair that overlap: the second reads as a cue again.
    ['a cue that starts inside the one the front cut', ['x'.repeat(1990), 'esc to interrupthinking\u2026', 'z'.repeat(100), 'z'.repeat(1879), ...'z'.repeat(12)]],
    ['a counter the front cuts before its tokens', ['x'.repeat(1995), '\u2191 12 tokens \u00b7 ', 'z'.repeat(100), 'z'.repeat(1888), ...'z'.repeat(6)]],
    // "tokens \u00b7" is a cue at the front only: the word character before it is gone.
    ['a word glued to tokens, the word pushed out', ['my', 'tokens \u00b7', 'z'.repeat(100), 'z'.repeat(1892), ...'zz']],
    ['the same among white space', ['my', 'tokens \u00b7', ...Array(2000).fill(' '), 'x']],
    ['a numbered choice glued to a word, the word pushed out', ['zzz x', '1. Yes', ' '.repeat(1994), ' ', 'q']],
    ['a question at the end, then text after it on its line', ['Continue?', 'Continue? ', ' and more', '\r\nContinue?']],
    ['a cue and a prompt kept apart by runs longer than any literal', ['esc to interrupt', ' '.repeat(300), '1. ', ' '.repeat(300), 'yes', '\r\n']],
    ['a counter whose runs span many chunks', ['\u2191', ...Array(40).fill('  '), '12', ...Array(40).fill('.5'), ' ', 'tok', 'ens']],
    ['a choice answered, then asked again', ['Overwrite? (y/n) ', 'key', 'y\r\n', '\u276f 1. Yes\r\n  2. No', 'key', 'Keep it? [Y/n]']],
  ])('%s', (label, steps) => expectSame(steps, label));
});
