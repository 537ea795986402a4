// The page's first frame in a real browser engine: while the UI's script is still on its way, each
// window shows its frame in the stored theme (the main window its sidebar at the stored width and
// its status bar, an SFTP window its panel's colour), and the UI's first render takes its place.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser } from './harness.mjs';

const open = sharedBrowser();

// Opens the page with the window's UI chunk held back until `release` is called.
async function openHeld(chunk, opts) {
  let release;
  const held = new Promise((r) => { release = r; });
  let asked;
  const askedFor = new Promise((r) => { asked = r; });
  const p = await open({
    ...opts,
    beforeLoad: (page) => page.route(new RegExp(`/assets/${chunk}-[^/]*\\.js$`), async (route) => {
      asked();
      await held;
      await route.continue();
    }),
  });
  await askedFor; // the entry has drawn its frame and seen it painted
  return { ...p, release };
}

const box = (page, sel) => page.$eval(sel, (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height, bg: getComputedStyle(e).backgroundColor };
});

describe('the first frame', () => {
  it('shows the main window\'s frame in the stored theme and layout, then the UI in its place', async () => {
    // paper: --bg-2 #ece8df
    const storage = { 'quorlane.theme': 'paper', 'quorlane.bg': '#f4f1ea', 'quorlane.sidebarWidth': '310' };
    const p = await openHeld('mountMain', { storage });
    assert.equal(await p.page.$$eval('#root > *', (els) => els.map((e) => e.className).join()), 'start-frame');
    const side = await box(p.page, '.start-side');
    assert.deepEqual({ left: side.left, width: side.width, height: side.height, bg: side.bg }, { left: 0, width: 310, height: 780, bg: 'rgb(236, 232, 223)' });
    const status = await box(p.page, '.start-status');
    assert.deepEqual({ left: status.left, top: status.top, height: status.height }, { left: 310, top: 754, height: 26 });
    p.release();
    await p.page.waitForSelector('.app');
    assert.equal(await p.page.$$eval('#root > *', (els) => els.map((e) => e.className).join()), 'app');
    const sidebar = await box(p.page, '.sidebar');
    assert.equal(sidebar.width, 310);
    const bar = await box(p.page, '.statusbar');
    assert.deepEqual({ left: bar.left, top: bar.top }, { left: status.left, top: status.top });
    assert.deepEqual(await p.violations(), []);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  it('shows an SFTP window as its panel, then the SFTP window in its place', async () => {
    const p = await openHeld('mountSftp', {
      storage: { 'quorlane.theme': 'paper' },
      query: '?sftp=srv',
      replies: {
        sftp_connect: { value: { id: 'S1', home: '/r' } },
        sftp_list: { value: [] },
        local_special_dirs: { value: { home: '/h' } },
        local_list: { value: [] },
      },
    });
    assert.equal(await p.page.$$eval('#root > *', (els) => els.map((e) => e.className).join()), 'start-frame sftp-frame');
    const frame = await box(p.page, '.start-frame');
    assert.deepEqual({ width: frame.width, height: frame.height, bg: frame.bg }, { width: 1200, height: 780, bg: 'rgb(236, 232, 223)' });
    p.release();
    await p.page.waitForSelector('.sftp-window');
    assert.equal(await p.page.$$eval('#root > *', (els) => els.map((e) => e.className.split(' ')[0]).join()), 'sftp-window');
    assert.deepEqual(await p.violations(), []);
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});
