// A pane's emulator (the real xterm.js in jsdom) while output floods in: frames come at most every
// FLOOD_FRAME_MS while it is behind, the scroll area follows once per drawn frame, the last frame
// of a flood is always drawn, ordinary output draws on the next frame, a selection is still drawn
// and cleared, and the input element follows the cursor at the frames drawn. Frames held back wait
// on timers of the test's clock, not on display frames.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { FLOOD_BYTES, FLOOD_DRAW_SHARE, FLOOD_FRAME_MAX_MS, FLOOD_FRAME_MS, KEY_FRAME_HOLD_MS, KEY_QUIET_MS, RenderPacing, paceRendering } from '../../src/terminal/renderPacing';

// What jsdom lacks and the emulator asks for; no canvas, so it measures with the DOM.
window.matchMedia ??= ((q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} })) as never;
HTMLCanvasElement.prototype.getContext = (() => null) as never;

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
const parsed = (term: Terminal) => new Promise<void>((r) => term.write('', r));

describe('render pacing', () => {
  let term: Terminal;
  let host: HTMLElement;
  let clock = 0;
  let timers: { at: number; fn: () => void }[] = [];
  // Moves the clock on, running the pacing's timers that come due.
  const advance = (ms: number) => {
    clock += ms;
    for (;;) {
      const due = timers.filter((x) => x.at <= clock).sort((a, b) => a.at - b.at)[0];
      if (!due) return;
      timers = timers.filter((x) => x !== due);
      due.fn();
    }
  };
  const open = () => {
    clock = 0;
    timers = [];
    host = document.createElement('div');
    document.body.appendChild(host);
    term = new Terminal({ cols: 80, rows: 24 });
    term.open(host);
    // How often the emulator's input element is moved to the cursor.
    const core = (term as unknown as { _core: { _syncTextArea(): void } })._core;
    const syncTextArea = core._syncTextArea.bind(core);
    const moved = { count: 0 };
    core._syncTextArea = () => {
      moved.count++;
      syncTextArea();
    };
    const pacing = paceRendering(term, () => clock, {
      set: (fn, ms) => {
        const timer = { at: clock + ms, fn };
        timers.push(timer);
        return timer;
      },
      clear: (timer) => (timers = timers.filter((x) => x !== timer)),
    });
    const draws: number[] = [];
    term.onRender(() => draws.push(clock));
    return { pacing, draws, moved };
  };
  // Starts from a frame drawn at time 0.
  const drawnOnce = async (pacing: { write(d: string): void }, draws: number[]) => {
    pacing.write('$ ');
    await parsed(term);
    await frame();
    await frame();
    expect(draws.length).toBeGreaterThan(0);
    draws.length = 0;
  };
  afterEach(() => {
    term.dispose();
    host.remove();
  });

  it('reaches into this version of the emulator', () => {
    // Without its hooks the emulator still works, only slower: this catches an upgrade that moved them.
    expect(open().pacing.hooked).toBe(true);
  });

  // Each part the pacing reaches into, taken away in turn: the pacing names it and replaces none
  // of the others; removed, it puts back what it replaced.
  it.each([
    ['_renderService', '_renderService._renderDebouncer._innerRefresh'],
    ['_selectionService', '_selectionService.refresh'],
    ['_viewport', '_viewport._sync'],
    ['_syncTextArea', '_syncTextArea'],
    ['_writeBuffer', '_writeBuffer.write/_innerWrite/dispose'],
  ])('names the emulator part it did not find (%s) and leaves the emulator as it was', (part, name) => {
    const { pacing } = open();
    expect(pacing.missing).toEqual([]);
    const core = (term as unknown as { _core: Record<string, unknown> })._core;
    const parts = ['_renderService', '_selectionService', '_viewport', '_syncTextArea', '_writeBuffer'];
    const members = (c: Record<string, unknown>) => {
      const o = c as { _viewport: { _sync: unknown }; _writeBuffer: { write: unknown }; _syncTextArea: unknown };
      return [o._viewport._sync, o._writeBuffer.write, o._syncTextArea];
    };
    const paced = members(core);
    pacing.dispose();
    const own = members(core);
    expect(own.every((m, i) => m !== paced[i])).toBe(true);
    const changed = Object.fromEntries(parts.filter((p) => p !== part).map((p) => [p, core[p]]));
    const partial = new RenderPacing();
    partial.activate({ _core: changed } as never);
    expect(partial.hooked).toBe(false);
    expect(partial.missing).toContain(name);
    expect(members(core)).toEqual(own);
  });

  it('draws a flood at most every FLOOD_FRAME_MS, and its last frame', async () => {
    const { pacing, draws, moved } = open();
    await drawnOnce(pacing, draws);
    const line = `${'x'.repeat(79)}\r\n`;
    const chunk = line.repeat(Math.ceil(FLOOD_BYTES / line.length));
    // A chunk of output each quarter of FLOOD_FRAME_MS, the last one ending in a marker.
    for (let i = 1; i <= 8; i++) {
      // Each ends with the cursor elsewhere.
      pacing.write(i < 8 ? `${chunk}${"y".repeat(i)}` : `${chunk}last line`);
      await parsed(term);
      advance(FLOOD_FRAME_MS / 4);
      await frame();
    }
    for (let i = 0; i < 4; i++) {
      advance(FLOOD_FRAME_MS / 4);
      await frame();
    }
    expect(draws).toEqual([FLOOD_FRAME_MS, 2 * FLOOD_FRAME_MS]);
    expect(host.querySelector('.xterm-rows')!.textContent).toContain('last line');
    // The input element followed the cursor at the frames drawn, not at each piece parsed.
    expect(moved.count).toBeLessThanOrEqual(draws.length + 1);
  });

  // A frame that costs `cost` of the page's time: while output keeps coming, the next one starts
  // `gap` after it at the earliest (and within a few display frames of that: once its time has
  // come it waits for rows parsed since), and once the output has stopped the last one comes as
  // usual. The output may wait to be parsed when the pane draws,
  // or have been parsed as it came (a page that keeps up with its parsing, not with its frames).
  it.each([
    { cost: 50, gap: 50 / FLOOD_DRAW_SHARE, output: 'waiting' },
    { cost: FLOOD_FRAME_MAX_MS, gap: FLOOD_FRAME_MAX_MS, output: 'waiting' },
    { cost: 50, gap: 50 / FLOOD_DRAW_SHARE, output: 'parsed' },
  ])('spaces frames that cost $cost ms by $gap ms while $output output keeps coming', async ({ cost, gap, output }) => {
    const { pacing, draws } = open();
    await drawnOnce(pacing, draws);
    const step = 25;
    const line = `${'x'.repeat(79)}\r\n`;
    const chunk = line.repeat(Math.ceil(FLOOD_BYTES / line.length));
    term.onRender(() => (clock += cost));
    // A chunk every display frame, for 4 gaps: written as the frame begins (so it waits when the
    // pane looks at it), or parsed before it.
    const end = 4 * gap;
    if (output === 'waiting') {
      let flooding = true;
      const tick = () => {
        advance(step);
        flooding = clock < end;
        if (flooding) {
          pacing.write(chunk);
          requestAnimationFrame(tick);
        }
      };
      requestAnimationFrame(tick);
      while (flooding) await frame();
    } else {
      while (clock < end) {
        pacing.write(chunk);
        await parsed(term);
        advance(step);
        await frame();
      }
    }
    const whileComing = [...draws];
    pacing.write('last line');
    await parsed(term);
    advance(FLOOD_FRAME_MS);
    await frame();
    await frame();
    expect(whileComing.length).toBeGreaterThanOrEqual(3);
    for (let i = 1; i < whileComing.length; i++) {
      expect(whileComing[i] - whileComing[i - 1]).toBeGreaterThanOrEqual(gap);
      expect(whileComing[i] - whileComing[i - 1]).toBeLessThanOrEqual(gap + 4 * step);
    }
    expect(draws.length).toBeGreaterThan(whileComing.length);
    expect(host.querySelector('.xterm-rows')!.textContent).toContain('last line');
  });

  // Right after a costly frame the output stops: the frame held for the flood's wide spacing comes
  // FLOOD_FRAME_MS after the last one instead; and while it is held, no display frame is asked for.
  it('draws the end of a flood soon after a costly frame, asking for no display frames meanwhile', async () => {
    const { pacing, draws } = open();
    await drawnOnce(pacing, draws);
    const cost = 50;
    term.onRender(() => (clock += cost));
    const line = `${'x'.repeat(79)}\r\n`;
    const chunk = line.repeat(Math.ceil(FLOOD_BYTES / line.length));
    // Flooded until two frames were drawn: the spacing is then cost / FLOOD_DRAW_SHARE.
    while (draws.length < 2) {
      pacing.write(chunk);
      await parsed(term);
      advance(25);
      await frame();
    }
    const last = draws.at(-1)!;
    pacing.write('last line');
    await parsed(term);
    const asked = vi.spyOn(window, 'requestAnimationFrame');
    let ownFrames = 0;
    while (draws.length < 3 && clock < last + cost / FLOOD_DRAW_SHARE) {
      advance(10);
      ownFrames++;
      await frame();
    }
    expect(draws[2] - last).toBeGreaterThanOrEqual(FLOOD_FRAME_MS);
    expect(draws[2] - last).toBeLessThan(cost / FLOOD_DRAW_SHARE / 2);
    expect(host.querySelector('.xterm-rows')!.textContent).toContain('last line');
    // The test's own frames, and the one the frame was drawn in.
    expect(asked.mock.calls.length).toBeLessThanOrEqual(ownFrames + 2);
    asked.mockRestore();
  });

  // A key while the pane floods (a Ctrl+C): no frame of the output still coming is drawn; the end
  // of the output, once it stops, is.
  it('holds a flooding pane\'s frames after a key until its output stops', async () => {
    const { pacing, draws } = open();
    await drawnOnce(pacing, draws);
    const line = `${'x'.repeat(79)}\r\n`;
    const chunk = line.repeat(Math.ceil(FLOOD_BYTES / line.length));
    while (draws.length < 2) {
      pacing.write(chunk);
      await parsed(term);
      advance(25);
      await frame();
    }
    const before = draws.length;
    const heldMs = 50;
    pacing.keyPressed(heldMs);
    const pressed = clock;
    // The output held back for the key a moment, then still coming, well past the flood's own
    // frame spacing.
    while (clock < pressed + heldMs) {
      advance(10);
      await frame();
    }
    while (clock < pressed + KEY_FRAME_HOLD_MS - 50) {
      pacing.write(line);
      await parsed(term);
      advance(10);
      await frame();
    }
    expect(draws.length).toBe(before);
    pacing.write('prompt after the key');
    await parsed(term);
    const stopped = clock;
    while (draws.length === before && clock < stopped + KEY_FRAME_HOLD_MS) {
      advance(10);
      await frame();
    }
    expect(draws.length).toBeGreaterThan(before);
    expect(draws.at(-1)! - stopped).toBeLessThanOrEqual(KEY_QUIET_MS + 20);
    expect(host.querySelector('.xterm-rows')!.textContent).toContain('prompt after the key');
  });

  // The pane goes while a frame is held for its flood: the pacing's timers go with it.
  it('leaves no timer behind when the emulator is disposed with a frame held', async () => {
    const { pacing, draws } = open();
    await drawnOnce(pacing, draws);
    const line = `${'x'.repeat(79)}\r\n`;
    const chunk = line.repeat(Math.ceil(FLOOD_BYTES / line.length));
    for (let i = 0; i < 4 && timers.length === 0; i++) {
      pacing.write(chunk);
      await parsed(term);
      advance(1);
      await frame();
    }
    expect(timers.length).toBeGreaterThan(0);
    term.dispose();
    expect(timers).toEqual([]);
    await frame();
    expect(timers).toEqual([]);
  });

  it('sets the scroll area once per drawn frame while flooding, to where the flood ended', async () => {
    const { pacing, draws } = open();
    await drawnOnce(pacing, draws);
    const scrollable = (term as unknown as { _core: { _viewport: { _scrollableElement: {
      setScrollDimensions(d: unknown): void; setScrollPosition(p: { scrollTop?: number }): void;
    } } } })._core._viewport._scrollableElement;
    let sized = 0;
    const setDimensions = scrollable.setScrollDimensions.bind(scrollable);
    scrollable.setScrollDimensions = (d) => {
      sized++;
      setDimensions(d);
    };
    const line = `${'x'.repeat(79)}\r\n`;
    const chunk = line.repeat(Math.ceil(FLOOD_BYTES / line.length));
    for (let i = 0; i < 4; i++) {
      pacing.write(chunk);
      await parsed(term);
      advance(FLOOD_FRAME_MS / 2);
      await frame();
    }
    for (let i = 0; i < 4; i++) {
      advance(FLOOD_FRAME_MS);
      await frame();
    }
    // Thousands of lines scrolled in (the scrollback is full); the scroll area was set by the
    // frames drawn, not by each line.
    expect(term.buffer.active.baseY).toBe(1000);
    expect(sized).toBeGreaterThan(0);
    expect(sized).toBeLessThanOrEqual(2 * draws.length);
    expect(term.buffer.active.viewportY).toBe(term.buffer.active.baseY);
  });

  // Its slices of parsing follow one another from messages, not from a chain of its own timers;
  // parsing stays in order, right after a keystroke it starts at once, and a disposed emulator
  // parses nothing more.
  it('parses a flood slice after slice from messages, in order', async () => {
    const { pacing } = open();
    const posted = vi.spyOn(MessagePort.prototype, 'postMessage');
    const line = `${'x'.repeat(79)}\r\n`;
    const order: number[] = [];
    // Enough for several of the emulator's slices of parsing.
    for (let i = 0; i < 6; i++) pacing.write(line.repeat(4000), () => order.push(i));
    await parsed(term);
    expect(order).toEqual([0, 1, 2, 3, 4, 5]);
    expect(posted).toHaveBeenCalled();
    posted.mockRestore();

    const core = (term as unknown as { _core: { _writeBuffer: { handleUserInput(): void } } })._core;
    core._writeBuffer.handleUserInput();
    let echoed = false;
    pacing.write('typed', () => (echoed = true));
    expect(echoed).toBe(true);

    let late = false;
    pacing.write(line.repeat(4000));
    pacing.write('late', () => (late = true));
    term.dispose();
    await new Promise((r) => setTimeout(r, 100));
    expect(late).toBe(false);
    term = new Terminal({ cols: 80, rows: 24 }); // for afterEach
  });

  it('draws ordinary output on the next frame', async () => {
    const { pacing, draws, moved } = open();
    await drawnOnce(pacing, draws);
    moved.count = 0;
    for (const text of ['a', 'b', 'c']) {
      pacing.write(text);
      await parsed(term);
      expect(moved.count).toBe(draws.length + 1);
      advance(1);
      await frame();
    }
    expect(draws).toEqual([1, 2, 3]);
  });

  it('draws a selection and clears it', async () => {
    const { pacing } = open();
    pacing.write('hello world\r\n'.repeat(30));
    await parsed(term);
    await frame();
    const shown = () => host.querySelectorAll('.xterm-selection div').length;
    expect(shown()).toBe(0);
    term.select(0, term.buffer.active.baseY + 2, 5);
    await frame();
    expect(shown()).toBeGreaterThan(0);
    term.clearSelection();
    await frame();
    expect(shown()).toBe(0);
  });
});
