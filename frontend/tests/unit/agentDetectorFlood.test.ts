// Large output chunks: the detector answers them from their bytes and the decoded end only, and
// must end in exactly the state that decoding every chunk whole gives, for any bytes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DETECT_BUFFER_CHARS, WORKING_CUE, classifyChunk, hasSpinner, scanRawBytes, type ChunkClass,
} from '../../src/agent/detector';
import { PaneDetector } from '../../src/agent/paneDetector';
import { stripEscapes } from '../../src/agent/stripEscapes';

const enc = (s: string) => new TextEncoder().encode(s);
const cat = (...parts: (Uint8Array | number[] | string)[]) => {
  const arrays = parts.map((p) => (typeof p === 'string' ? enc(p) : Uint8Array.from(p)));
  const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
  let at = 0;
  for (const a of arrays) {
    out.set(a, at);
    at += a.length;
  }
  return out;
};

// The detector as it was: every chunk decoded whole, its end stripped, classified from the text.
const TAIL_CHARS = 8 * DETECT_BUFFER_CHARS;
class WholeChunkDetector {
  private readonly decoder = new TextDecoder('utf-8');
  buf = '';
  lastActivityAt = 0;
  waitingFlag = false;
  sawAgentCue = false;
  lastOutputWorking = false;
  reason = '';
  appended = 0;
  private answeredAt = 0;

  feed(bytes: Uint8Array, now: number): ChunkClass {
    const text = this.decoder.decode(bytes, { stream: true });
    let stripped = text.length > TAIL_CHARS ? stripEscapes(text.slice(-TAIL_CHARS)) : '';
    if (stripped.length < 2 * DETECT_BUFFER_CHARS) stripped = stripEscapes(text);
    this.appended += stripped.length;
    this.buf = (this.buf + stripped).slice(-DETECT_BUFFER_CHARS);
    const c = classifyChunk(text, this.buf, this.buf.length - (this.appended - this.answeredAt));
    const working = hasSpinner(text) || WORKING_CUE.test(text);
    if (working || /[^\s\x00-\x1f\x7f-\x9f]/.test(stripped)) this.lastOutputWorking = working;
    if (c.reason) this.reason = c.reason;
    if (c.strong) this.sawAgentCue = true;
    if (c.working) {
      this.lastActivityAt = now;
      this.waitingFlag = false;
    }
    if (c.waiting) this.waitingFlag = true;
    return c;
  }

  answered(now: number): void {
    this.waitingFlag = false;
    this.answeredAt = this.appended;
    this.lastActivityAt = now;
  }
}

type Step = Uint8Array | 'key';

const fields = (d: PaneDetector | WholeChunkDetector) => ({
  buf: d.buf,
  lastActivityAt: d.lastActivityAt,
  waitingFlag: d.waitingFlag,
  sawAgentCue: d.sawAgentCue,
  lastOutputWorking: d.lastOutputWorking,
  reason: d.reason,
  // Private in the pane's detector; compared too, since it decides later which prompts were answered.
  appended: (d as unknown as { appended: number }).appended,
});

/** Feeds both detectors the same steps and compares everything after each one. */
function expectSameAsWhole(steps: Step[], label = ''): void {
  const d = new PaneDetector();
  const ref = new WholeChunkDetector();
  steps.forEach((step, i) => {
    const now = 1000 + i;
    if (step === 'key') {
      d.answered(now);
      ref.answered(now);
      return;
    }
    const got = d.feed(step, now);
    const want = ref.feed(step, now);
    const where = `${label} step ${i} (${step.length} bytes)`;
    expect(got, where).toEqual(want);
    expect(fields(d), where).toEqual(fields(ref));
  });
}

// Seeded, so a failure replays.
function random(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (lo: number, hi: number) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: <T>(xs: readonly T[]) => xs[Math.floor(next() * xs.length)],
  };
}
type Random = ReturnType<typeof random>;

const mixCase = (r: Random, s: string) => [...s].map((ch) => (r.next() < 0.5 ? ch.toUpperCase() : ch)).join('');

// Output without cues: text, colours, Korean, check marks, box lines, bad bytes, byte-order marks.
const NEUTRAL: (string | number[])[] = [
  'compiling src/agent/paneDetector.ts\r\n', 'upload 42%  ', '\x1b[1;32m', '\x1b[0m', '\x1b[38;5;174m',
  '\x1b]8;;https://example.com/x\x07link\x1b]8;;\x07', '\ud55c\uad6d\uc5b4 \ucd9c\ub825 ', '\u2713 passed\r\n',
  '\u2500\u2500\u2500\u2502', 'time use tool pact comp\r\n', 'tokens ', '\u2190\u2192 ', '\u00b0C ',
  '\u{1F600}', [0xff], [0xc0, 0x80], [0xe2, 0x9c], [0xe2], [0x80, 0xbf], [0xed, 0xa0, 0x80], [0xf0, 0x9f],
  [0xe0, 0x80, 0x80], [0xef, 0xbb, 0xbf], '\x1b[2K\x1b[1G\x1b[?25l',
];
const CUES = ['esc to interrupt', 'compacting', 'tool use', 'thinking\u2026', '\u2191 1.2k tokens', 'tokens \u00b7 3s'];
const CUE_LIKE = ['\u2191', '\u00b7', '\u2026', 'thinking...', 'thinking \u2026', 'tool  use', 'escape to interrupt'];
const GLYPHS = [...'\u2722\u2733\u2734\u2736\u2737\u2738\u273b\u273d\u273e'];
const cell = (r: Random) => String.fromCharCode(r.int(0x2800, 0x28ff));
const PROMPTS = ['Do you want to proceed?\r\n\u276f 1. Yes\r\n  2. No\r\n', 'Overwrite? ', '\x1b[1mAllow this command?\x1b[0m\r\n'];

function neutral(r: Random, size: number, specials: (string | number[])[] = []): Uint8Array {
  const parts: (string | number[])[] = [];
  for (let n = 0; n < size; ) {
    const p = r.pick(NEUTRAL);
    parts.push(p);
    n += typeof p === 'string' ? p.length : p.length;
  }
  for (const s of specials) parts.splice(r.int(0, parts.length), 0, s);
  return cat(...parts);
}

function chunkFor(r: Random): Uint8Array {
  const size = r.next() < 0.3 ? r.int(1, 3000) : r.int(32_000, 120_000);
  const specials: (string | number[])[] = [];
  const plan = r.int(0, 6);
  if (plan === 1) for (let k = r.int(0, 6); k > 0; k--) specials.push(cell(r));
  if (plan === 2) specials.push(r.pick(GLYPHS), cell(r));
  if (plan === 3) specials.push(mixCase(r, r.pick(CUES)));
  if (plan === 4) specials.push(mixCase(r, r.pick(CUE_LIKE)));
  if (plan === 5) specials.push(r.pick(PROMPTS));
  if (plan === 6) return cat(neutral(r, 100), '\x1b[2K\x1b[1G\x1b[38;5;174mx\x1b[39m'.repeat(Math.ceil(size / 30)));
  return neutral(r, size, specials);
}

/** A stream of planned chunks, cut a few bytes off their planned ends so characters split. */
function stream(seed: number, chunks: number): Step[] {
  const r = random(seed);
  const planned = Array.from({ length: chunks }, () => chunkFor(r));
  const all = cat(...planned);
  const steps: Step[] = [];
  let at = 0;
  let end = 0;
  for (const c of planned) {
    end += c.length;
    const cut = Math.min(all.length, Math.max(at, end + r.int(-3, 3)));
    steps.push(all.subarray(at, cut));
    if (r.next() < 0.15) steps.push('key');
    at = cut;
  }
  steps.push(all.subarray(at));
  return steps;
}

describe('the raw bytes of a chunk', () => {
  it('show a spinner exactly when its text does, for every character of the basic plane', () => {
    const wrong: string[] = [];
    for (let cp = 0; cp <= 0xffff; cp++) {
      if (cp >= 0xd800 && cp <= 0xdfff) continue;
      const ch = String.fromCharCode(cp);
      const seen = scanRawBytes(enc(`a${ch}b`), -1, -1);
      if (seen.spinner !== hasSpinner(ch)) wrong.push(cp.toString(16));
      // One character alone can start a cue only as the arrow or the middle dot.
      if (seen.maybeCue !== (ch === '\u2191' || ch === '\u00b7')) wrong.push(`cue ${cp.toString(16)}`);
    }
    expect(wrong).toEqual([]);
  });

  it.each<[string, boolean]>([
    ...['esc to interrupt', 'ESC TO INTERRUPT', 'Compacting', 'tOOL uSE', 'Thinking\u2026', '\u2191 3k tokens', 'tokens \u00b7'].map(
      (text): [string, boolean] => [text, true],
    ),
    ['thinking...', false],
    ['thinking \u2026', false],
    ['tool\u00a0use', false],
    ['escape to interrupt', false],
    ['compactin', false],
    ['\u2026 and more', false],
  ])('%j may show a cue: %s', (text, maybe) => {
    // Every working cue must be let through to the regex; the rest need not be decoded.
    expect(WORKING_CUE.test(text) && !maybe).toBe(false);
    expect(scanRawBytes(enc(`\x1b[1m${text}\x1b[0m`), -1, -1).maybeCue).toBe(maybe);
  });
});

describe('a large chunk gives the state that decoding it whole gives', () => {
  const FILLER = '\x1b[32mok\x1b[0m line of output\r\n';
  const big = (bytes = 33_000) => FILLER.repeat(Math.ceil(bytes / FILLER.length));
  // Many whole-text decodings: seconds on a loaded machine, past the default 5 s limit.
  const LONG_MS = 60_000;

  it('seeded random streams of small and large chunks, keystrokes between them', () => {
    for (let seed = 1; seed <= 40; seed++) expectSameAsWhole(stream(seed, 10), `seed ${seed}`);
  }, LONG_MS);

  it('a character split at every offset across two or three chunks, after bad bytes', () => {
    const chars = ['\u273b', '\u2722', '\u280b', '\u2800', '\u28ff', '\u2191 2k tokens', 'tokens \u00b7', 'thinking\u2026',
      '\u2026', '\u2713', '\ud55c', '\u{1F600}', '\ufeff', 'Tool Use'];
    for (const ch of chars) {
      for (const before of [[], [0xe2], [0xe2, 0x9c], [0xf0, 0x9f], [0xff]]) {
        const bytes = cat(before, ch);
        for (let k = 0; k <= bytes.length; k++) {
          const label = `${JSON.stringify(ch)} after ${before} cut at ${k}`;
          expectSameAsWhole([cat(big(), bytes.subarray(0, k)), cat(bytes.subarray(k), big())], label);
          if (k < bytes.length - 1) {
            // Then one byte at a time, the last in a large chunk: the bytes before it are two chunks back.
            const rest = [...bytes.subarray(k, -1)].map((b) => Uint8Array.of(b));
            expectSameAsWhole([cat(big(), bytes.subarray(0, k)), ...rest, cat(bytes.subarray(-1), big())], `${label}, bytewise`);
          }
        }
      }
    }
  }, LONG_MS);

  it.each([0, 1, 4, 5, 6])('%i braille cells in a large chunk, with and without a glyph', (cells) => {
    const braille = '\u2801\u2802\u2803\u2804\u2805\u2806'.slice(0, cells);
    for (const glyph of ['', '\u2736']) {
      const middle = big(20_000) + braille + glyph + big(20_000);
      expectSameAsWhole([enc(middle), enc(middle.replace(/\u2801|\u2736/g, '')), enc(big())], `${cells} ${glyph}`);
    }
  });

  it.each<[string, Step[]]>([
    ['a cue in mixed case, then a prompt', [enc(big() + 'Esc To Interrupt' + big()), enc(big() + 'Overwrite? ')]],
    ['a cue word split across two large chunks', [enc(big() + 'compac'), enc('ting' + big())]],
    ['a prompt answered, then a large chunk without one', [enc(big() + 'Proceed?'), 'key', enc(big()), enc(big() + 'Proceed?')]],
    ['a tail that is mostly escapes', [enc(big() + '\x1b[2K\x1b[1G\x1b[38;5;174m\x1b[39mx'.repeat(2000))]],
    // The tail is cut inside a title, which strips differently from the whole chunk.
    ['a tail cut inside a long title', [enc(big(20_000) + '\x1b]0;' + 't'.repeat(20_000) + '\x07' + 'done')]],
    ['Korean too short to give the tail from its end', [enc('\ud55c'.repeat(13_000)), enc('\ub825'.repeat(30_000))]],
    ['continuation bytes only, then text', [cat(new Array(40_000).fill(0x80), big()), enc(big())]],
    ['astral characters', [enc('\u{1F600}'.repeat(20_000)), enc('\u{1F600}'.repeat(9_000) + big(1000))]],
    ['an empty chunk between', [enc(big() + '\u2191'), new Uint8Array(0), enc(big())]],
  ])('%s', (_, steps) => expectSameAsWhole(steps));

  it('a byte-order mark wherever the tail may start, first in the stream or not, a glyph pending', () => {
    const n = 40_000;
    for (const first of [true, false]) {
      for (let at = n - 16_010; at <= n - 15_990; at++) {
        const chunk = enc('x'.repeat(n));
        chunk.set([0xef, 0xbb, 0xbf], at);
        chunk.set([0xe2, 0x9c], n - 2);
        const lead = cat([0xef, 0xbb, 0xbf], 'a'.repeat(40_000));
        const next = cat([0xbb, 0xef, 0xbb, 0xbf], 'z');
        expectSameAsWhole(first ? [chunk, next] : [lead, chunk, next, enc(big())], `at ${at}`);
      }
    }
  });
});

describe('decoding during a flood', () => {
  afterEach(() => vi.restoreAllMocks());

  it('a large chunk without a cue is decoded only at its end; one with a cue whole', () => {
    const decode = vi.spyOn(TextDecoder.prototype, 'decode');
    const lengths = () => decode.mock.calls.map(([input]) => (input as Uint8Array | undefined)?.byteLength ?? 0);
    const chunk = enc('\x1b[33m\ud55c\uad6d\uc5b4\x1b[0m \u2713 built 12 files\r\n'.repeat(5000));
    const d = new PaneDetector();
    d.feed(chunk, 1);
    expect(Math.max(...lengths())).toBeLessThan(chunk.length / 2);
    decode.mockClear();
    d.feed(cat(chunk, 'Compacting'), 2);
    expect(lengths()).toEqual([chunk.length + 10]);
  });
});
