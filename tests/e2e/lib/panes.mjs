// Driving terminal panes of the real program the way a user does: keys into the emulator's input,
// the buffer read back through the pane menu's Select all and Ctrl+Shift+C.
import { setTimeout as sleep } from "node:timers/promises";

// The limit only ends a wait that failed: a machine busy with other work may take its time.
export async function until(what, fn, ms = 60000, step = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(step);
  }
}

// Opens the main window and waits until its page's host interface is up.
export async function openMainWindow(d, args = []) {
  await d.newSession(args);
  await until("the page's host interface", () => d.exec("return !!window.__QUORLANE__"));
}

// Runs `script`, reloads the page and waits for the new page's host interface. The old page
// answers until the new one begins to load, so a check that both pages pass can pass on the old.
export async function reloadPage(d, script = "") {
  await d.exec(`window.__oldPage = true; ${script}; location.reload();`);
  await until("the reloaded page", () => d.exec("return !window.__oldPage && document.readyState === 'complete' && !!window.__QUORLANE__"));
}

export const escapeRegExp = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export class Panes {
  constructor(desktop) {
    this.d = desktop;
  }

  count() {
    return this.d.exec("return document.querySelectorAll('.terminal-wrap').length");
  }

  // Connected: no overlay of connecting, retrying or a closed session.
  connected() {
    return this.d.exec(`return document.querySelectorAll('.terminal-wrap').length > 0 &&
      !document.querySelector('.connecting-overlay, .retry-pill, .reconnect-overlay')`);
  }

  // Real key input into the pane's emulator.
  async type(pane, text) {
    const el = await this.d.http("POST", this.d.s("/elements"), { using: "css selector", value: ".terminal-wrap .xterm-helper-textarea" });
    const id = Object.values(el[pane])[0];
    await this.d.http("POST", this.d.s(`/element/${id}/value`), { text });
  }

  // A key the pane handles itself, sent to its emulator's input element.
  key(pane, init) {
    return this.d.exec(`const [i, init] = arguments;
      const ta = document.querySelectorAll('.terminal-wrap .xterm-helper-textarea')[i];
      ta.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));`, [pane, init]);
  }

  // The pane's whole buffer: the menu's Select all, then Ctrl+Shift+C.
  async text(pane) {
    await this.d.exec(`const host = document.querySelectorAll('.terminal-host')[arguments[0]];
      host.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, shiftKey: true, clientX: 300, clientY: 200 }));`, [pane]);
    await until("the pane menu", () => this.d.exec("return !!document.querySelector('.tab-menu')"));
    // Entries from the end: close, separator, split down, split right, separator, clear, select all.
    await this.d.exec("const items = [...document.querySelectorAll('.tab-menu .tab-menu-item')]; items[items.length - 5].click();");
    await this.key(pane, { key: "C", ctrlKey: true, shiftKey: true });
    await sleep(100);
    const r = await this.d.invoke("clipboard:read_text", {});
    return r.ok ?? "";
  }

  // The last match of a line pattern in the pane's buffer.
  async output(pane, re, what, ms = 20000) {
    const all = new RegExp(re.source, "gm");
    return until(what, async () => [...(await this.text(pane)).matchAll(all)].at(-1), ms);
  }
}

// Starts the program on the desktop's display and opens a local shell from the welcome view, as
// the S key does; resolves once the pane is connected and has settled.
export async function startWithLocalPane(d, p) {
  await d.start();
  await d.newSession([]);
  await until("the welcome view", () => d.exec("return !!window.__QUORLANE__ && !!document.querySelector('.welcome')"));
  await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
  await until("the session", () => p.connected());
  await sleep(500);
}
