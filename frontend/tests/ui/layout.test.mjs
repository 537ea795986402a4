// Layout in a real browser engine: the quick-reply bar has its own room below an agent's terminal
// and floats clear of the question elsewhere, resizing nothing either way, and the SFTP selection
// bar that a first click shows moves no row under the pointer.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { config, sharedBrowser } from './harness.mjs';

const open = sharedBrowser();

const rect = (page, sel) => page.$eval(sel, (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
});
const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;

describe('layout', () => {
  const resizes = (p) => p.page.evaluate(() => window.__calls.filter((c) => c.cmd === 'ssh_resize').length);
  // Two frames: a size change has been fitted and sent by then.
  const frames = (p) => p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const emit = (p, text) => p.emit('ssh-data', { sessionId: 'sess-1', b64: Buffer.from(text).toString('base64') });
  const openPane = async (viewport) => {
    const p = await open({
      viewport,
      replies: { load_config: { value: config({ quickApprove: true }) }, local_connect: { value: 'sess-1' } },
    });
    await p.page.waitForSelector('.welcome');
    await p.page.keyboard.press('s');
    await p.page.waitForSelector('.terminal-wrap .xterm-screen');
    return p;
  };

  it('the quick-reply bar has a room below the terminal from the first agent cue on; questions resize nothing', async () => {
    const p = await openPane({ width: 560, height: 600 });
    const before = await rect(p.page, '.terminal-host');
    await emit(p, '\x1b[38;5;174m\u273b\x1b[39m Pondering\u2026 (esc to interrupt)');
    await p.page.waitForSelector('.approve-room');
    await p.page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'ssh_resize'));
    await frames(p);
    const sent = await resizes(p);
    const host = await rect(p.page, '.terminal-host');
    assert.ok(host.bottom < before.bottom, 'the terminal gave up room');

    await emit(p, '\r\x1b[2KDo you want to proceed?\r\n\u276f 1. Yes\r\n  2. No\r\n');
    await p.page.waitForSelector('.approve-bar', { timeout: 10000 });
    await frames(p);
    const wrap = await rect(p.page, '.terminal-wrap');
    const bar = await rect(p.page, '.approve-bar');
    const screen = await rect(p.page, '.xterm-screen');
    assert.deepEqual(await rect(p.page, '.terminal-host'), host);
    assert.equal(await resizes(p), sent, 'the bar resized the terminal');
    assert.ok(bar.top >= host.bottom - 0.5, `bar ${bar.top} over the terminal ending at ${host.bottom}`);
    assert.ok(screen.bottom <= bar.top + 0.5, 'the last line is under the bar');
    assert.ok(inside(bar, wrap), 'the bar is cut off');
    for (const b of await p.page.$$('.approve-bar button')) {
      const r = await b.boundingBox();
      assert.ok(inside({ left: r.x, right: r.x + r.width, top: r.y, bottom: r.y + r.height }, wrap), 'a button is cut off');
    }
    await p.page.click('.approve-bar button:text-is("Enter")');
    await p.page.waitForSelector('.approve-bar', { state: 'detached' });
    await frames(p);
    assert.equal(await resizes(p), sent, 'the bar going resized the terminal');
    assert.deepEqual(await rect(p.page, '.terminal-host'), host);
    await p.close();
  });

  it('without an agent cue the bar floats away from the question, and resizes nothing', async () => {
    const p = await openPane({ width: 800, height: 600 });
    await frames(p);
    const sent = await resizes(p);
    const host = await rect(p.page, '.terminal-host');
    for (const [lines, edge] of [[0, 'bottom'], [40, 'top']]) {
      await emit(p, '\r\n'.repeat(lines) + `Remove ${edge}? (y/n) `);
      await p.page.waitForSelector(`.approve-bar.float.${edge}`, { timeout: 10000 });
      await frames(p);
      const bar = await rect(p.page, '.approve-bar');
      const question = await p.page.$$eval('.xterm-rows > div', (rows, edge) => {
        const r = rows.find((row) => row.textContent.includes(`Remove ${edge}?`)).getBoundingClientRect();
        return { top: r.top, bottom: r.bottom };
      }, edge);
      assert.ok(bar.bottom <= question.top + 0.5 || bar.top >= question.bottom - 0.5, `the bar covers the question (${edge})`);
      assert.equal(await resizes(p), sent);
      assert.deepEqual(await rect(p.page, '.terminal-host'), host);
      await p.page.click('.approve-bar button:text-is("n")');
      await p.page.waitForSelector('.approve-bar', { state: 'detached' });
    }
    await p.close();
  });

  it('a double-click on the second folder opens it, and a row menu opens beside its row', async () => {
    const entry = (name, isDir) => ({ name, path: `/r/${name}`, isDir, size: isDir ? 0 : 10, mtime: 0 });
    const p = await open({
      query: '?sftp=srv',
      replies: {
        sftp_connect: { value: { id: 'S1', home: '/r' } },
        sftp_list: { value: [entry('first', true), entry('second', true), entry('file.txt', false)] },
        local_special_dirs: { value: { home: '/h' } },
        local_list: { value: [] },
      },
    });
    const row = (name) => `[data-pane="remote"] .sftp-row:has(.sftp-name:text-is("${name}"))`;
    await p.page.waitForSelector(row('second'));
    const lists = async () => (await p.callsOf('sftp_list')).map((c) => c.path);
    const listed = (await lists()).length;
    await p.page.dblclick(row('second'));
    await p.page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'sftp_list').length > n, listed);
    assert.equal((await lists()).at(-1), '/r/second');

    // A click selects and shows the bar; the row keeps its place, and its menu opens at the pointer.
    await p.page.waitForSelector(row('file.txt'));
    const at = await rect(p.page, row('file.txt'));
    await p.page.click(row('file.txt'));
    await p.page.waitForSelector('[data-pane="remote"] .sftp-selbar');
    assert.deepEqual(await rect(p.page, row('file.txt')), at);
    await p.page.click(row('file.txt'), { button: 'right' });
    const menu = await rect(p.page, '.tab-menu');
    assert.ok(Math.abs(menu.top - (at.top + at.bottom) / 2) < 2, `menu at ${menu.top}, row at ${at.top}`);
    await p.close();
  });
});
