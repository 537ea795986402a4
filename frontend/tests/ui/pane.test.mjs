// The terminal pane drawn by both of its renderers in a real browser engine, read back from
// screenshots: selected text readable in every theme, no highlight left behind by a zoom, and the
// toolbar beside the text, not over it.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { config, sharedBrowser } from './harness.mjs';
import { contrast, near, themeSelections } from './colours.mjs';

const SELECTION = themeSelections();

// The engine's software GL passes for a hardware one, so the pane takes its WebGL renderer.
const HARDWARE_GL = `(() => {
  const getParameter = WebGL2RenderingContext.prototype.getParameter;
  WebGL2RenderingContext.prototype.getParameter = function (p) {
    return p === 0x9246 ? 'Test GPU' : getParameter.call(this, p);
  };
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, attrs) {
    return getContext.call(this, type, type === 'webgl2' && attrs ? { ...attrs, failIfMajorPerformanceCaveat: false } : attrs);
  };
})();`;

const RENDERERS = [
  { name: 'DOM', initScript: undefined },
  { name: 'WebGL', initScript: HARDWARE_GL },
];

const open = sharedBrowser();

/**
 * A local pane with English texts, its renderer checked; `cell(col, row)` is a cell's middle and
 * `box(col, row)` its rectangle, in page pixels.
 */
async function openPane(renderer, settings = {}) {
  const p = await open({
    initScript: renderer.initScript,
    storage: { 'quorlane.locale': 'en' },
    replies: { load_config: { value: config(settings) }, local_connect: { value: 'sess-1' } },
  });
  await p.page.waitForSelector('.welcome');
  await p.page.keyboard.press('s');
  await p.page.waitForSelector('.terminal-wrap .xterm-screen');
  const webgl = await p.page.$$eval('.terminal-wrap .xterm-screen canvas', (c) => c.length > 0);
  assert.equal(webgl, renderer.name === 'WebGL', `the ${renderer.name} renderer draws`);
  const write = (text) => p.emit('ssh-data', { sessionId: 'sess-1', b64: Buffer.from(text).toString('base64') });
  // The size the emulator has now: the last one it told the session.
  const size = async () => {
    const calls = (await p.calls()).filter((c) => c.cmd === 'local_connect' || c.cmd === 'ssh_resize');
    const last = calls.at(-1).args;
    return { cols: last.cols ?? last.params?.cols, rows: last.rows ?? last.params?.rows };
  };
  const box = async (col, row) => {
    const { cols, rows } = await size();
    const r = await p.page.$eval('.terminal-wrap .xterm-screen', (e) => e.getBoundingClientRect().toJSON());
    const [w, h] = [r.width / cols, r.height / rows];
    return { x: Math.ceil(r.left + col * w), y: Math.ceil(r.top + row * h), w: Math.floor(w) - 1, h: Math.floor(h) - 1 };
  };
  const cell = async (col, row) => {
    const b = await box(col, row);
    return [Math.round(b.x + b.w / 2), Math.round(b.y + b.h / 2)];
  };
  return { ...p, write, cell, box, size };
}

/** The colours of page pixels (points, or boxes given as {x, y, w, h}), from one screenshot decoded in the page. */
async function pixels(page, spots) {
  const png = (await page.screenshot()).toString('base64');
  return page.evaluate(async ([data, all]) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const read = (x, y, w, h) => {
      const d = ctx.getImageData(x, y, w, h).data;
      const out = [];
      for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
      return out;
    };
    return all.map((s) => (Array.isArray(s) ? read(s[0], s[1], 1, 1)[0] : read(s.x, s.y, s.w, s.h)));
  }, [png, spots]);
}

async function until(what, fn, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function setTheme(page, name) {
  await page.keyboard.press('Control+Shift+K');
  await page.waitForSelector('.palette-input:focus');
  await page.keyboard.type(`Theme: ${name}`);
  // Enter runs the entry drawn as active: wait until the typed query has drawn the theme there.
  const shown = () =>
    page.evaluate(() => ({
      query: document.querySelector('.palette-input')?.value,
      focused: document.activeElement?.className,
      active: document.querySelector('.palette-item.active .palette-label')?.textContent,
    }));
  await until(`the palette showing ${name}`, async () => (await shown()).active === `Theme: ${name}`).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await shown())}`);
  });
  await page.keyboard.press('Enter');
  await page.waitForSelector('.palette', { state: 'detached' });
}

describe('terminal pane rendering', () => {
  for (const renderer of RENDERERS) {
    it(`keeps selected text readable in all twelve themes (${renderer.name} renderer)`, async () => {
      assert.equal(SELECTION.size, 12);
      // Large bold letters, whose strokes are whole pixels of the text's colour.
      const p = await openPane(renderer, { fontSize: 30 });
      await p.write('\x1b[2J\x1b[H\x1b[1mMMMMMM MMMMMM\x1b[0m\r\n');
      const letter = await p.box(2, 0);
      const gap = await p.cell(6, 0);
      await p.page.mouse.click(...(await p.cell(2, 0)), { clickCount: 3 });
      for (const [name, selection] of SELECTION) {
        await setTheme(p.page, name);
        const [strokes, sel] = await until(`${name}'s selection drawn`, async () => {
          const got = await pixels(p.page, [letter, gap]);
          return near(got[1], selection) && got;
        });
        // The letter's pixel that stands out most from the selection is its stroke.
        const ratio = Math.max(...strokes.map((c) => contrast(c, sel)));
        assert.ok(ratio >= 3, `${name}: selected text on ${sel} has a contrast of ${ratio.toFixed(2)} at best`);
      }
      assert.deepEqual(p.errors, []);
      await p.close();
    });

    it(`leaves no find highlight behind after a zoom (${renderer.name} renderer)`, async () => {
      const p = await openPane(renderer);
      await p.write('\x1b[2J\x1b[H' + Array.from({ length: 12 }, (_, i) => `line ${i + 1}`).join('\r\n'));
      await p.page.keyboard.press('Control+f');
      await p.page.waitForSelector('.term-search input:focus');
      await p.page.keyboard.type('line 3');
      // Midnight's selection on the match, "line 3" on the third row.
      const selection = SELECTION.get('Midnight');
      const before = await p.size();
      const match = await p.cell(2, 2);
      await until('the match highlighted', async () => near((await pixels(p.page, [match]))[0], selection));
      await p.page.keyboard.press('Escape');
      await p.page.keyboard.press('Control+=');
      await until('the zoomed size', async () => (await p.size()).cols < before.cols);
      // Nowhere on the first rows at the new size, nor where the match was drawn before.
      const spots = [match];
      for (let row = 0; row < 5; row++) for (let col = 0; col < 8; col++) spots.push(await p.cell(col, row));
      await until('no highlight left', async () => (await pixels(p.page, spots)).every((c) => !near(c, selection)));
      await p.close();
    });
  }

  it('keeps the pane toolbar beside the text and the scroll bar, not over them', async () => {
    const p = await openPane(RENDERERS[0]);
    await p.write('\x1b[2J\x1b[H' + 'x'.repeat(400));
    const wrap = await p.page.$eval('.terminal-wrap', (e) => e.getBoundingClientRect().toJSON());
    await p.page.mouse.move(wrap.left + wrap.width / 2, wrap.top + wrap.height / 2);
    await p.page.waitForFunction(() => getComputedStyle(document.querySelector('.pane-toolbar')).opacity !== '0');
    const bar = await p.page.$eval('.pane-toolbar', (e) => e.getBoundingClientRect().toJSON());
    const screen = await p.page.$eval('.terminal-wrap .xterm-screen', (e) => e.getBoundingClientRect().toJSON());
    const scroll = await p.page.$eval('.terminal-wrap .xterm-scrollable-element > .scrollbar.vertical', (e) => e.getBoundingClientRect().toJSON());
    assert.ok(bar.left >= screen.right, `toolbar at ${bar.left}, text up to ${screen.right}`);
    assert.ok(bar.left >= scroll.right, `toolbar at ${bar.left}, scroll bar up to ${scroll.right}`);
    assert.ok(bar.right <= wrap.right && bar.top >= wrap.top, 'the toolbar is cut off');
    await p.close();
  });
});
