import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { config, sharedBrowser } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('./shots/', import.meta.url));
const THEMES = ['midnight', 'neon', 'matrix', 'dracula', 'arctic', 'solar', 'ember', 'crimson', 'ocean', 'sakura', 'mono', 'paper'];

const openShared = sharedBrowser();
before(() => mkdir(SHOTS, { recursive: true }));

async function open(opts) {
  const p = await openShared(opts);
  await p.page.waitForSelector('.app, .sftp-window');
  return p;
}

async function noViolations(p) {
  assert.deepEqual(await p.violations(), []);
  assert.deepEqual(p.errors, []);
}

/** Lets React commit what the last input caused. */
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

const tabTitles = (page) => page.$$eval('.ttab .ttab-title, .ttab .ttab-rename', (els) => els.map((e) => e.textContent || e.value));

describe('main window', () => {
  it('starts in order: session events, configuration, restore, start folder last and active', async () => {
    const servers = [{ id: 'web', kind: 'ssh', name: 'web', host: 'web.h', user: 'u', port: 22, auth: 'key', forwards: [], tags: [] }];
    const saved = [{ title: 'restored', layout: { type: 'pane', kind: 'ssh', serverId: 'web' } }];
    const p = await open({
      replies: { load_config: { value: config({ startupMode: 'restore' }, servers) }, take_initial_cwd: { value: '/home/me/proj/' } },
      storage: { 'quorlane.tabs': JSON.stringify(saved) },
    });
    await p.page.waitForFunction(() => document.querySelectorAll('.ttab').length === 2);
    assert.deepEqual(await tabTitles(p.page), ['restored', 'proj']);
    assert.match(await p.page.$eval('.ttab.active .ttab-title', (e) => e.textContent), /^proj$/);
    const order = (await p.calls()).map((c) => c.cmd).filter((c) => ['load_config', 'take_initial_cwd'].includes(c));
    assert.deepEqual(order, ['load_config', 'take_initial_cwd']);
    const listens = await p.page.evaluate(() => window.__listens);
    assert.ok(listens.indexOf('ssh-data') < listens.indexOf('ssh-closed'));
    for (const e of ['open-cwd', 'ssh-first-key', 'window:drag-drop', 'window:close-requested']) assert.ok(listens.includes(e), e);
    await p.page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'window:set_title' && c.args.title === 'proj — Quorlane'));
    assert.equal(await p.page.$eval('html', (e) => e.lang), 'ko');
    await noViolations(p);
    await p.close();
  });

  it('sends the title and the badge only when they change', async () => {
    const p = await open({});
    await p.page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'window:set_title'));
    await p.page.keyboard.press('s');
    await p.page.waitForSelector('.ttab');
    await p.page.keyboard.press('s'); // a tab is open: does nothing
    // Pane updates that leave the title alone: split, switch between panes of the same tab.
    await p.page.click('.ttab', { button: 'right' });
    await p.page.click('.tab-menu-item:has-text("오른쪽으로 분할")');
    await p.page.waitForSelector('.terminal-wrap.focused');
    await p.page.click('.pane-box >> nth=0');
    const titles = (await p.callsOf('window:set_title')).map((a) => a.title);
    assert.deepEqual(titles, ['Quorlane', 'PowerShell — Quorlane']);
    assert.deepEqual(await p.callsOf('set_taskbar_badge'), [{ count: 0 }]);
    assert.equal((await p.page.$$('.ttab')).length, 1);
    await noViolations(p);
    await p.close();
  });

  it('renames a tab by double-click: Enter commits trimmed text, Escape and blanks keep the title', async () => {
    const p = await open({ storage: { 'quorlane.locale': 'en' } });
    await p.page.keyboard.press('s');
    await p.page.dblclick('.ttab-title');
    assert.equal(await p.page.$eval('.ttab-rename', (e) => e.value.slice(e.selectionStart, e.selectionEnd)), 'PowerShell');
    await p.page.fill('.ttab-rename', '  build  ');
    await p.page.press('.ttab-rename', 'Enter');
    assert.deepEqual(await tabTitles(p.page), ['build']);
    await p.page.dblclick('.ttab-title');
    await p.page.fill('.ttab-rename', 'nope');
    await p.page.press('.ttab-rename', 'Escape');
    assert.deepEqual(await tabTitles(p.page), ['build']);
    await p.page.dblclick('.ttab-title');
    await p.page.fill('.ttab-rename', '   ');
    await p.page.click('.terminal-area'); // leaving the field commits
    assert.deepEqual(await tabTitles(p.page), ['build']);
    await p.page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'window:set_title' && c.args.title === 'build — Quorlane'));
    assert.equal(JSON.parse(await p.page.evaluate(() => localStorage.getItem('quorlane.tabs')))[0].title, 'build');
    await noViolations(p);
    await p.close();
  });

  it('reorders tabs by dragging, saves the order, and swallows the click after the drag', async () => {
    const p = await open({ storage: { 'quorlane.locale': 'en' } });
    for (let i = 0; i < 3; i++) await p.page.keyboard.press('s'); // only the first opens a tab
    // Open two more through the tab menu's Duplicate.
    for (let i = 0; i < 2; i++) {
      await p.page.click('.ttab >> nth=0', { button: 'right' });
      await p.page.click('.tab-menu-item:has-text("Duplicate")');
    }
    const tabs = p.page.locator('.ttab');
    assert.equal(await tabs.count(), 3);
    for (let i = 0; i < 3; i++) {
      await tabs.nth(i).locator('.ttab-title').dblclick();
      await p.page.fill('.ttab-rename', `t${i + 1}`);
      await p.page.press('.ttab-rename', 'Enter');
    }
    const a = await tabs.nth(0).boundingBox();
    const c = await tabs.nth(2).boundingBox();
    await p.page.mouse.move(a.x + 20, a.y + 10);
    await p.page.mouse.down();
    await p.page.mouse.move(a.x + 23, a.y + 10); // under the 5 px threshold
    assert.equal(await p.page.$$eval('.ttab.dragging', (e) => e.length), 0);
    await p.page.mouse.move(c.x + c.width - 10, c.y + 10, { steps: 8 });
    assert.ok(await p.page.evaluate(() => document.body.classList.contains('reordering')));
    await p.page.mouse.up();
    assert.deepEqual(await tabTitles(p.page), ['t2', 't3', 't1']);
    assert.ok(!(await p.page.evaluate(() => document.body.classList.contains('reordering'))));
    const saved = JSON.parse(await p.page.evaluate(() => localStorage.getItem('quorlane.tabs')));
    assert.deepEqual(saved.map((t) => t.title), ['t2', 't3', 't1']);
    await noViolations(p);
    await p.close();
  });

  it('tab menu: disabled items follow the rules, pin toggles, and items act on the menu tab', async () => {
    const p = await open({ storage: { 'quorlane.locale': 'en' } });
    await p.page.keyboard.press('s');
    await p.page.click('.ttab', { button: 'right' });
    const state = () => p.page.$$eval('.tab-menu > *', (els) => els.map((e) => (e.classList.contains('menu-sep') ? '---' : `${e.textContent}${e.disabled ? ' (off)' : ''}`)));
    assert.deepEqual(await state(), [
      'Rename', 'Duplicate', 'Pin tab', '---', 'Split right', 'Split down', '---', 'Close', 'Close others (off)', 'Close tabs to the right (off)', 'Close all tabs',
    ]);
    await p.page.click('.tab-menu-item:has-text("Duplicate")');
    await p.page.click('.ttab >> nth=0', { button: 'right' });
    assert.ok((await state()).includes('Close others'));
    assert.ok((await state()).includes('Close tabs to the right'));
    // A click inside the menu on a separator keeps it; a click elsewhere closes it.
    await p.page.click('.tab-menu .menu-sep >> nth=0');
    assert.equal(await p.page.$$eval('.tab-menu', (e) => e.length), 1);
    await p.page.click('.terminal-area');
    assert.equal(await p.page.$$eval('.tab-menu', (e) => e.length), 0);
    // Pin the local tab: the settings change is saved (debounced) with "local" pinned.
    await p.page.click('.ttab >> nth=0', { button: 'right' });
    await p.page.click('.tab-menu-item:has-text("Pin tab")');
    await p.page.waitForSelector('.ttab-pin');
    await p.page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'save_settings'));
    assert.deepEqual((await p.callsOf('save_settings'))[0].settings.pinnedServers, ['local']);
    await p.page.click('.ttab >> nth=1', { button: 'right' });
    await p.page.click('.tab-menu-item:has-text("Close others")');
    assert.equal(await p.page.locator('.ttab').count(), 1);
    await noViolations(p);
    await p.close();
  });

  it('places a context menu requested near the corner inside the window', async () => {
    const p = await open({ storage: { 'quorlane.locale': 'en' }, viewport: { width: 900, height: 560 } });
    await p.page.keyboard.press('s');
    // Dispatch a right-click at a point near the bottom-right corner of the window.
    await p.page.$eval('.ttab', (el) => el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 890, clientY: 550 })));
    const box = await p.page.locator('.tab-menu').boundingBox();
    assert.ok(box.x + box.width <= 900 - 6 + 0.5, `right edge ${box.x + box.width}`);
    assert.ok(box.y + box.height <= 560 - 6 + 0.5, `bottom edge ${box.y + box.height}`);
    assert.ok(box.x >= 6 && box.y >= 6);
    assert.ok(Math.abs(box.x + box.width - 890) < 1, 'opens to the left of the pointer');
    await p.close();
  });

  it('modal backdrop closes only on a press and release both on the backdrop', async () => {
    const p = await open({ storage: { 'quorlane.locale': 'en' } });
    await p.page.keyboard.press('n');
    await p.page.waitForSelector('.modal-backdrop .modal');
    const card = await p.page.locator('.modal').boundingBox();
    const outside = { x: 20, y: 20 };
    const inCard = { x: card.x + 30, y: card.y + 20 };
    const press = async (from, to) => {
      // A selection left by the previous press would turn this press into a drag of its text.
      await p.page.evaluate(() => getSelection().removeAllRanges());
      await p.page.mouse.move(from.x, from.y);
      await p.page.mouse.down();
      await p.page.mouse.move(to.x, to.y, { steps: 4 });
      await p.page.mouse.up();
      await settle(p.page);
    };
    await press(inCard, outside);
    assert.equal(await p.page.locator('.modal').count(), 1, 'press in card, release on backdrop keeps it');
    await press(outside, inCard);
    assert.equal(await p.page.locator('.modal').count(), 1, 'press on backdrop, release in card keeps it');
    await press(outside, { x: 40, y: 30 });
    assert.equal(await p.page.locator('.modal').count(), 0, 'press and release on backdrop closes');
    await p.page.keyboard.press('n');
    await p.page.waitForSelector('.modal');
    await p.page.keyboard.press('Escape');
    await settle(p.page);
    assert.equal(await p.page.locator('.modal').count(), 0, 'Escape closes');
    await noViolations(p);
    await p.close();
  });

  it('toasts: a first-use host key shows, a new toast replaces it, drop messages hide it meanwhile', async () => {
    const p = await open({ clock: true, storage: { 'quorlane.locale': 'en' } });
    await p.page.waitForFunction(() => window.__listenerCount('ssh-first-key') > 0);
    await p.emit('ssh-first-key', { host: 'web.h', port: 22, fingerprint: 'SHA256:abc' });
    await p.page.waitForSelector('.toast.toast-plain');
    assert.equal(await p.page.textContent('.toast-text'), '🔑 First connection to web.h — host key fingerprint: SHA256:abc');
    await p.page.clock.runFor(1000);
    await p.emit('ssh-first-key', { host: 'db.h', port: 22, fingerprint: 'SHA256:def' });
    assert.match(await p.page.textContent('.toast-text'), /db\.h/);
    assert.equal(await p.page.locator('.toast').count(), 1);
    // A drop message (no session open) suppresses the toast while it shows, for 3 s.
    await p.emit('window:drag-drop', { type: 'drop', paths: ['/tmp/a.png'], position: { x: 1, y: 1 } });
    await p.page.waitForSelector('.drop-toast');
    assert.equal(await p.page.textContent('.drop-toast'), "Open a connected tab first (drops go to the active tab's server)");
    assert.equal(await p.page.locator('.toast').count(), 0);
    await p.page.clock.runFor(3000);
    assert.equal(await p.page.locator('.drop-toast').count(), 0);
    assert.equal(await p.page.locator('.toast').count(), 1);
    // The 9 s toast expires: it leaves for 200 ms, then goes.
    await p.page.clock.runFor(5950);
    assert.equal(await p.page.locator('.toast.leaving').count(), 0);
    await p.page.clock.runFor(100);
    await p.page.waitForSelector('.toast.leaving');
    await p.page.clock.runFor(250);
    assert.equal(await p.page.locator('.toast').count(), 0);
    await noViolations(p);
    await p.close();
  });

  it('drag-and-drop shows the overlay and checks what was dropped', async () => {
    const p = await open({ clock: true, storage: { 'quorlane.locale': 'en' } });
    await p.page.waitForFunction(() => window.__listenerCount('window:drag-drop') > 0);
    await p.emit('window:drag-drop', { type: 'enter', paths: ['/x.png'], position: { x: 5, y: 5 } });
    await p.page.waitForSelector('.file-drop-overlay');
    assert.match(await p.page.textContent('.file-drop-title'), /Drop your image here/);
    await p.emit('window:drag-drop', { type: 'leave', paths: [], position: { x: 0, y: 0 } });
    assert.equal(await p.page.locator('.file-drop-overlay').count(), 0);
    for (const [paths, text] of [[[], 'No files were dropped'], [['/tmp/notes.txt'], 'Not an image file']]) {
      await p.emit('window:drag-drop', { type: 'drop', paths, position: { x: 0, y: 0 } });
      await p.page.waitForSelector(`.drop-toast:has-text("${text}")`);
    }
    await noViolations(p);
    await p.close();
  });

  it('flushes a pending settings save before destroying the window on a close request', async () => {
    const p = await open({ storage: { 'quorlane.locale': 'en' } });
    await p.page.keyboard.press('s');
    await p.page.click('.ttab', { button: 'right' });
    await p.page.click('.tab-menu-item:has-text("Pin tab")');
    await p.emit('window:close-requested', null); // within the 400 ms debounce
    await p.page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'window:destroy'));
    const cmds = (await p.calls()).map((c) => c.cmd);
    const save = cmds.indexOf('save_settings');
    assert.ok(save >= 0 && save < cmds.indexOf('window:destroy'), cmds.join(','));
    assert.equal(cmds.filter((c) => c === 'confirm').length, 0);
    assert.equal(await p.page.locator('.confirm-overlay').count(), 0);
    await noViolations(p);
    await p.close();
  });

  it('keeps the web view menu away except in text fields', async () => {
    const p = await open({});
    const prevented = (sel) =>
      p.page.$eval(sel, (el) => !el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    assert.equal(await prevented('.welcome'), true);
    await p.page.keyboard.press('s');
    await p.page.dblclick('.ttab-title');
    assert.equal(await prevented('.ttab-rename'), false);
    await p.close();
  });

  it('an SFTP window mounts its own view with the stored theme and no session events', async () => {
    const p = await open({
      query: '?sftp=srv%201',
      storage: { 'quorlane.theme': 'paper' },
      replies: { sftp_connect: { value: { id: 'S1', home: '/' } }, sftp_list: { value: [] }, local_special_dirs: { value: { home: '/h' } } },
    });
    await p.page.waitForSelector('.sftp-pane.remote');
    assert.deepEqual(await p.callsOf('sftp_connect'), [{ serverId: 'srv 1' }]);
    assert.equal(await p.page.evaluate(() => document.documentElement.style.getPropertyValue('--bg')), '#f4f1ea');
    const listens = await p.page.evaluate(() => window.__listens);
    assert.ok(!listens.includes('ssh-data'));
    assert.ok(listens.includes('sftp-progress'));
    await noViolations(p);
    await p.close();
  });

  it('styles written as markup by script work under the policy; parsed style attributes are refused', async () => {
    const p = await open({});
    const applied = await p.page.evaluate(() => {
      const probe = document.createElement('div');
      probe.className = 'csp-probe';
      document.body.appendChild(probe);
      const style = document.createElement('style');
      style.textContent = '.csp-probe { width: 37px; }';
      document.head.appendChild(style);
      probe.setAttribute('style', 'height: 11px');
      const r = probe.getBoundingClientRect();
      return [r.width, r.height];
    });
    assert.deepEqual(applied, [37, 11]);
    assert.deepEqual(await p.violations(), []);
    // The detector itself works: markup parsed with a style attribute is refused and reported.
    await p.page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<div style="color: red"></div>');
    });
    await p.page.waitForFunction(() => window.__violations.length > 0);
    assert.match((await p.violations())[0].directive, /^style-src/);
    await p.close();
  });
});

const BG = {
  midnight: '#090b11', neon: '#080510', matrix: '#020604', dracula: '#191a21', arctic: '#20242e', solar: '#002028',
  ember: '#1b1a17', crimson: '#0b0606', ocean: '#071219', sakura: '#16101a', mono: '#0a0a0a', paper: '#f4f1ea',
};
const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

describe('themes', () => {
  it('each theme recolours the whole window; the next start paints the stored background first', async () => {
    const p = await open({ storage: { 'quorlane.locale': 'en' } });
    const { page } = p;
    // Before any theme was applied the page's own first background is the default one.
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), rgb('#090b11'));
    // The first start applied the default theme, which stored its background.
    let previous = 'midnight';
    for (const id of THEMES) {
      await page.evaluate((theme) => localStorage.setItem('quorlane.theme', theme), id);
      await page.reload();
      await page.waitForSelector('.app');
      // The bootstrap painted the background the last applied theme stored.
      const first = await page.evaluate(() => document.documentElement.style.backgroundColor);
      assert.equal(first, previous ? rgb(BG[previous]) : '', `${id}: first background`);
      assert.equal(await page.evaluate(() => localStorage.getItem('quorlane.bg')), BG[id]);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), rgb(BG[id]));
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: `${SHOTS}${id}-welcome.png`, animations: 'disabled' });
      await page.keyboard.press('s');
      await page.click('.ttab', { button: 'right' });
      await page.click('.tab-menu-item:has-text("Duplicate")');
      await page.click('.ttab >> nth=1', { button: 'right' });
      await page.click('.tab-menu-item:has-text("Split right")');
      await p.emit('ssh-first-key', { host: 'web.h', port: 22, fingerprint: 'SHA256:Zm9vYmFy' });
      await page.waitForSelector('.toast');
      await page.click('.ttab >> nth=1', { button: 'right' });
      await page.waitForSelector('.tab-menu');
      await page.evaluate(() => document.fonts.ready);
      assert.ok(await page.evaluate(() => document.fonts.check('13px "JetBrains Mono"')), 'JetBrains Mono loaded');
      await page.screenshot({ path: `${SHOTS}${id}.png`, animations: 'disabled' });
      await page.evaluate(() => localStorage.removeItem('quorlane.tabs'));
      await noViolations(p);
      previous = id;
    }
    await p.close();
  });
});
