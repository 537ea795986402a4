// The cursor's blink add-on on the real xterm.js in jsdom: one interval while a focused cursor is
// set to blink, none otherwise, and none left behind once the emulator is gone; the blink settles,
// shown, after the desktop's timeout, and only the user starts it again.
import { afterEach, expect, it, vi } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { BLINK_OFF_CLASS, BLINK_STATE_ATTR, CursorBlink } from '../../src/terminal/cursorBlink';

window.matchMedia ??= ((q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;
HTMLCanvasElement.prototype.getContext = (() => null) as never;

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
// Waits on display frames (the emulator draws on them) until the condition holds.
async function drawn(what: string, ok: () => boolean): Promise<void> {
  for (let i = 0; i < 600; i++) {
    if (ok()) return;
    await frame();
  }
  throw new Error(`never: ${what}`);
}

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

// The blink's intervals (those of its period) set and not yet cleared; the emulator's own, such as
// its selection's scroll while a button is held, have other periods.
function countIntervals(period: number): () => number {
  const live = new Set<unknown>();
  const set = window.setInterval.bind(window), clear = window.clearInterval.bind(window);
  vi.spyOn(window, 'setInterval').mockImplementation(((fn: () => void, ms: number) => {
    const id = set(fn, ms);
    if (ms === period) live.add(id);
    return id;
  }) as never);
  vi.spyOn(window, 'clearInterval').mockImplementation(((id: number) => { live.delete(id); clear(id); }) as never);
  return () => live.size;
}

function open(pace: { halfPeriodMs: number; timeoutMs: number }) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const term = new Terminal({ cols: 40, rows: 5, cursorBlink: true });
  term.open(host);
  term.loadAddon(new CursorBlink(pace));
  const cursor = () => host.querySelector('.xterm-rows.xterm-focus .xterm-cursor.xterm-cursor-blink');
  return { host, term, cursor };
}

it('keeps one interval only while a focused cursor blinks, and none after the emulator is disposed', async () => {
  const intervals = countIntervals(500);
  const { host, term, cursor } = open({ halfPeriodMs: 500, timeoutMs: Infinity });

  term.focus();
  await drawn('a blinking cursor', () => cursor() !== null && intervals() === 1);
  await drawn('the cursor hidden', () => cursor()!.classList.contains(BLINK_OFF_CLASS));

  term.options.cursorBlink = false;
  await drawn('a steady cursor', () => cursor() === null && intervals() === 0);
  expect(host.querySelectorAll(`.${BLINK_OFF_CLASS}`)).toHaveLength(0);

  term.options.cursorBlink = true;
  await drawn('the blink back', () => cursor() !== null && intervals() === 1);
  term.blur();
  await drawn('no blink while blurred', () => intervals() === 0);
  term.focus();
  await drawn('the blink after focus', () => intervals() === 1);

  const textarea = term.textarea!;
  term.dispose();
  expect(intervals()).toBe(0);
  textarea.dispatchEvent(new FocusEvent('focus'));
  expect(intervals()).toBe(0);
});

it('settles shown after the timeout, stays settled through output, and blinks again on a key, a click or focus', async () => {
  const intervals = countIntervals(10);
  const { host, term, cursor } = open({ halfPeriodMs: 10, timeoutMs: 60 });
  const root = term.element!;
  const settled = () => intervals() === 0 && !root.hasAttribute(BLINK_STATE_ATTR) && cursor() !== null &&
    !cursor()!.classList.contains(BLINK_OFF_CLASS);
  const blinking = () => intervals() === 1 && root.hasAttribute(BLINK_STATE_ATTR);

  term.focus();
  await drawn('the cursor hidden', () => cursor()?.classList.contains(BLINK_OFF_CLASS) === true);
  await drawn('the blink settled, the cursor shown', settled);

  // Output draws a new cursor element: it is shown and does not blink.
  const before = cursor();
  term.write('some output');
  await drawn('the row drawn again', () => cursor() !== null && cursor() !== before);
  expect(settled()).toBe(true);

  for (const [what, act] of [
    ['a key', () => term.textarea!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift' }))],
    ['a click', () => {
      root.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      root.ownerDocument.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    }],
    ['focus', () => { term.blur(); term.focus(); }],
  ] as const) {
    act();
    await drawn(`the blink after ${what}`, blinking);
    await drawn(`the blink settled after ${what}`, settled);
  }
  const textarea = term.textarea!;
  term.dispose();
  expect(intervals()).toBe(0);
  expect(host.querySelectorAll(`[${BLINK_STATE_ATTR}]`)).toHaveLength(0);
  // A key or a click on what is left starts nothing.
  textarea.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
  root.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  expect(intervals()).toBe(0);
});

it('never blinks when the desktop says a cursor does not blink', async () => {
  const intervals = countIntervals(10);
  const { term, cursor } = open({ halfPeriodMs: 10, timeoutMs: 0 });
  term.focus();
  await drawn('the focused cursor', () => cursor() !== null);
  term.textarea!.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
  expect(intervals()).toBe(0);
  expect(cursor()!.classList.contains(BLINK_OFF_CLASS)).toBe(false);
  term.dispose();
});
