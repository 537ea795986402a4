// Serves the built UI on 127.0.0.1 the way the shell does (page nonce, policy header with the
// script's hash) and drives it in Debian's chromium with a scripted fake of the host interface.
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const DIST = fileURLToPath(new URL('../../dist/', import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml', '.png': 'image/png',
};

// The hash of the script the page itself names, as the shell's asset table has it; the chunks it
// loads later come under 'self'.
export async function scriptHash() {
  const page = await readFile(join(DIST, 'index.html'), 'utf8');
  const srcs = [...page.matchAll(/<script[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);
  if (srcs.length !== 1) throw new Error(`expected one script in the page, found ${srcs.join(', ')}`);
  const digest = createHash('sha256').update(await readFile(join(DIST, srcs[0].replace(/^\//, '')))).digest('base64');
  return `'sha256-${digest}'`;
}

export function policy(hash, nonce) {
  return [
    "default-src 'self'",
    "connect-src 'self' ipc:",
    "base-uri 'none'",
    "form-action 'none'",
    "font-src 'self' data:",
    "img-src 'self' data: blob:",
    `script-src 'self' ${hash}`,
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
  ].join('; ');
}

export async function startServer() {
  const hash = await scriptHash();
  const server = createServer(async (req, res) => {
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/') path = '/index.html';
    let file = normalize(join(DIST, path));
    if (!file.startsWith(DIST) || file.endsWith(sep)) file = join(DIST, 'index.html');
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = join(DIST, 'index.html');
      body = await readFile(file);
    }
    const headers = { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (extname(file) === '.html') {
      const nonce = randomBytes(16).toString('base64');
      // As the shell's asset table does: every inline style element gets the response's nonce.
      body = Buffer.from(body.toString('utf8').replace(/<style(?![^>]*\bnonce=)/g, `<style nonce="${nonce}"`));
      headers['Content-Security-Policy'] = policy(hash, nonce);
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  // playwright starts chromium on a new, empty profile folder of its own and removes it at close.
  const scratch = await mkdtemp(join(tmpdir(), 'ql-ui-'));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    downloadsPath: scratch,
  });
  return {
    browser,
    async close() {
      await browser.close();
      await rm(scratch, { recursive: true, force: true });
    },
  };
}

/**
 * The page server and the browser a test file shares: started before its tests, closed after them.
 * Returns `open(opts)`, which opens a page as `openPage` does.
 */
export function sharedBrowser() {
  let server;
  let chrome;
  before(async () => {
    server = await startServer();
    chrome = await launchBrowser();
  });
  after(async () => {
    await chrome?.close();
    await server?.close();
  });
  return (opts) => openPage(chrome.browser, server.url, opts);
}

export const DEFAULT_SETTINGS = {
  theme: 'tokyo-night', font: 'JetBrains Mono', fontSize: 14, scrollback: 10000, cursorStyle: 'bar', cursorBlink: true,
  copyOnSelect: false, lineHeight: 1, termPadBottom: 0, rightClick: 'smart', defaultShell: '', restoreSessions: true,
  startupMode: '', pinnedServers: [], keybinds: {}, autoReconnect: true, visualBell: false, agentDetect: true,
  notifyEnabled: true, notifyAgentsOnly: true, pasteUpload: false, webhookUrl: '', webhookDelayMin: 0, webhookRepeatMin: 0,
  remoteUsage: true, quickApprove: false,
};

export function config(settings = {}, servers = []) {
  return { version: 1, settings: { ...DEFAULT_SETTINGS, ...settings }, folders: [], servers, snippets: [] };
}

/** The fake host interface, injected before the page's scripts. */
function fakeHostScript(cfg) {
  return `(() => {
    const cfg = ${JSON.stringify(cfg)};
    if (cfg.storage && !sessionStorage.getItem('__seeded')) {
      for (const [k, v] of Object.entries(cfg.storage)) localStorage.setItem(k, v);
      sessionStorage.setItem('__seeded', '1');
    }
    window.__calls = [];
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
    });
    const listeners = new Map();
    window.__listens = [];
    window.__emit = (name, payload) => { for (const h of [...(listeners.get(name) ?? [])]) h(payload); };
    window.__listenerCount = (name) => listeners.get(name)?.size ?? 0;
    window.__QUORLANE__ = {
      label: cfg.label ?? 'main',
      invoke(cmd, args) {
        window.__calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
        const r = (cfg.replies ?? {})[cmd];
        if (r && 'reject' in r) return Promise.reject(r.reject);
        if (r && 'value' in r) return Promise.resolve(r.value);
        return Promise.resolve(null);
      },
      listen(name, handler) {
        window.__listens.push(name);
        const set = listeners.get(name) ?? new Set();
        set.add(handler);
        listeners.set(name, set);
        return () => set.delete(handler);
      },
    };
  })();`;
}

/**
 * Opens the UI in a fresh context. `replies` maps a command to {value} or {reject};
 * `storage` seeds local storage before the first load; `initScript` runs before the page's own;
 * `beforeLoad(page)` runs before the load (to route requests), which is then awaited only to the
 * page's DOMContentLoaded.
 */
export async function openPage(browser, baseUrl, { replies = {}, storage, label, query = '', clock = false, viewport, initScript, beforeLoad } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1200, height: 780 } });
  const allReplies = { load_config: { value: config() }, has_secret: { value: true }, take_initial_cwd: { value: null }, ...replies };
  await context.addInitScript({ content: fakeHostScript({ replies: allReplies, storage, label }) });
  if (initScript) await context.addInitScript({ content: initScript });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (clock) await page.clock.install({ time: 0 });
  if (beforeLoad) await beforeLoad(page);
  await page.goto(baseUrl + query, beforeLoad ? { waitUntil: 'domcontentloaded' } : {});
  // From here the page's time moves only when the test runs the clock.
  if (clock) await page.clock.pauseAt(60_000);
  return {
    page,
    context,
    errors,
    calls: () => page.evaluate(() => window.__calls),
    callsOf: async (cmd) => (await page.evaluate(() => window.__calls)).filter((c) => c.cmd === cmd).map((c) => c.args),
    violations: () => page.evaluate(() => window.__violations),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]),
    close: () => context.close(),
  };
}
