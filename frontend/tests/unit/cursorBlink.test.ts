// The cursor's blink add-on on the real xterm.js in jsdom: one interval while a focused cursor is
// set to blink, none otherwise, and none left behind once the emulator is gone.
import { afterEach, expect, it, vi } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { BLINK_OFF_CLASS, CursorBlink } from '../../src/terminal/cursorBlink';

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

it('keeps one interval only while a focused cursor blinks, and none after the emulator is disposed', async () => {
  // The intervals set and not yet cleared (the emulator itself sets none).
  const live = new Set<unknown>();
  const set = window.setInterval.bind(window), clear = window.clearInterval.bind(window);
  vi.spyOn(window, 'setInterval').mockImplementation(((fn: () => void, ms: number) => { const id = set(fn, ms); live.add(id); return id; }) as never);
  vi.spyOn(window, 'clearInterval').mockImplementation(((id: number) => { live.delete(id); clear(id); }) as never);
  const intervals = () => live.size;
  const host = document.createElement('div');
  document.body.appendChild(host);
  const term = new Terminal({ cols: 40, rows: 5, cursorBlink: true });
  term.open(host);
  term.loadAddon(new CursorBlink());
  const cursor = () => host.querySelector('.xterm-rows.xterm-focus .xterm-cursor.xterm-cursor-blink');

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
