// The command palette, key bindings and the settings window in the real program under Xvfb:
// terminal keys against window keys, a snippet typed by the palette, settings that apply at once
// and land in servers.toml, and the Explorer verb box.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "./lib/desktop_harness.mjs";
import { Panes, until } from "./lib/panes.mjs";

// WebDriver key codes.
const CTRL = "\uE009";
const SHIFT = "\uE008";
const RELEASE = "\uE000";
const ENTER = "\uE007";

describe("palette, key bindings and settings", { timeout: 240000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);
  let configFile;

  before(async () => {
    d.makeProfile();
    await d.start();
    await d.newSession([]);
    await until("the page's host interface", () => d.exec("return !!window.__QUORLANE__"));
    await until("the welcome view", () => d.exec("return !!document.querySelector('.welcome')"));
    configFile = (await d.invoke("config_path", {})).ok;
  });

  after(async () => { await d.stop(); });

  const has = (sel) => d.exec("return !!document.querySelector(arguments[0])", [sel]);
  const click = (sel) => d.exec("document.querySelector(arguments[0]).click()", [sel]);
  // A key press outside any text field, as the window sees it.
  const windowKey = (init) =>
    d.exec("document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...arguments[0] }))", [init]);

  async function element(sel) {
    const el = await d.http("POST", d.s("/element"), { using: "css selector", value: sel });
    return Object.values(el)[0];
  }
  async function typeInto(sel, text, clear = true) {
    const id = await element(sel);
    if (clear) await d.http("POST", d.s(`/element/${id}/clear`), {});
    await d.http("POST", d.s(`/element/${id}/value`), { text });
  }
  // Sets a slider the way a drag does: the value, then the input event.
  const slide = (sel, value) => d.exec(`const el = document.querySelector(arguments[0]);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, String(arguments[1]));
    el.dispatchEvent(new Event('input', { bubbles: true }));`, [sel, value]);

  const toml = () => (fs.existsSync(configFile) ? fs.readFileSync(configFile, "utf8") : "");
  const tomlValue = (key) => toml().match(new RegExp(`^${key} = (.*)$`, "m"))?.[1];

  async function openSettingsSection(id) {
    if (!(await has(".settings-window"))) {
      await p.key(0, { key: ",", ctrlKey: true });
      await until("the settings window", () => has(".settings-window"));
    }
    await click(`.settings-navitem[data-section="${id}"]`);
    await until(`the ${id} section`, () => has(`.settings-body[data-section="${id}"]`));
  }

  async function closeSettings() {
    await click(".settings-close");
    await until("the settings window gone", async () => !(await has(".settings-window")));
  }

  async function sizeWhen(fits, what) {
    let last;
    for (let i = 0; i < 20; i++) {
      await p.type(0, `clear; stty size${ENTER}`);
      const [, rows, cols] = await p.output(0, /^(\d+) (\d+)$/m, what);
      last = [Number(rows), Number(cols)];
      if (fits(...last)) return last;
    }
    throw new Error(`${what}: still ${last.join("x")}`);
  }

  test("Ctrl+K inside a terminal reaches the shell while the palette key opens the palette", async () => {
    await windowKey({ key: "s" });
    await until("a connected pane", async () => (await p.count()) === 1 && (await p.connected()));
    // The tab is titled after the shell that started.
    const shell = (await d.invoke("app:default_shell", {})).ok;
    assert.ok(shell);
    assert.equal(await d.exec("return document.querySelector('.ttab-title').textContent"), shell);

    await p.type(0, `cat -v${ENTER}`);
    await sleep(300);
    await p.type(0, `${CTRL}k${RELEASE}${ENTER}`);
    await p.output(0, /^\^K$/m, "Ctrl+K echoed by cat -v");
    assert.equal(await has(".palette"), false);

    // Ctrl+Shift+K is the palette inside a terminal.
    await p.type(0, `${CTRL}${SHIFT}k${RELEASE}`);
    await until("the palette from the terminal", () => has(".palette"));
    await until("the palette's field focused", () => d.exec("return document.activeElement === document.querySelector('.palette-input')"));
    await d.exec("document.querySelector('.palette-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))");
    await until("the palette closed", async () => !(await has(".palette")));
    await p.type(0, `${CTRL}c${RELEASE}`);

    // Outside a terminal the plain Ctrl+K acts.
    await windowKey({ key: "k", ctrlKey: true });
    await until("the palette from the window", () => has(".palette"));
    await d.exec("document.querySelector('.palette-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))");
    await until("the palette closed", async () => !(await has(".palette")));
  });

  test("a snippet saved in the settings runs in the pane from the palette", async () => {
    await openSettingsSection("snippets");
    await click(".snippet-actions .btn:not(.primary)");
    await until("a snippet row", () => has(".snippet-item"));
    await typeInto(".snippet-item .snippet-name", "Greeting");
    await typeInto(".snippet-item .snippet-body", "echo snip-$((20+22))");
    await click(".snippet-actions .btn.primary");
    await until("the snippet in servers.toml", () => /name = "Greeting"/.test(toml()));
    assert.match(toml(), /body = "echo snip-\$\(\(20\+22\)\)"/);
    await until("the success toast", () => has(".toast.toast-success"));
    await closeSettings();

    await p.type(0, `${CTRL}${SHIFT}k${RELEASE}`);
    await until("the palette", () => has(".palette"));
    await typeInto(".palette-input", "greet", false);
    await until("the snippet entry first", () => d.exec("return document.querySelector('.palette-item.active')?.dataset.id?.startsWith('snip-')"));
    await typeInto(".palette-input", ENTER, false);
    await until("the palette closed", async () => !(await has(".palette")));
    await p.output(0, /^snip-42$/m, "the snippet's output");
  });

  test("settings apply at once and persist in servers.toml, minutes as whole numbers", async () => {
    const [, cols] = await sizeWhen(() => true, "the size before");
    await openSettingsSection("appearance");
    await slide('input[name="fontSize"]', 22);
    await sizeWhen((r, c) => c < cols * 0.8, "fewer columns with the larger font");
    const theme = await d.exec("const c = document.querySelectorAll('.theme-card')[3]; c.click(); return c.dataset.theme");
    await until("the theme applied", () => d.exec("return document.querySelector('.theme-card.active')?.dataset.theme === arguments[0]", [theme]));
    await until("the font size saved", () => tomlValue("fontSize") === "22");

    await openSettingsSection("terminal");
    await typeInto(".webhook-input", "http://127.0.0.1:9/hook");
    await typeInto('input[name="webhookDelayMin"]', "2.5");
    await until("the delay saved", () => tomlValue("webhookDelayMin") === "3");
    // A later save still goes through.
    await click('input[name="visualBell"]');
    await until("the next save", () => tomlValue("visualBell") === "true");
    assert.equal(tomlValue("webhookUrl"), '"http://127.0.0.1:9/hook"');
    assert.equal(tomlValue("fontSize"), "22");
    await closeSettings();
  });

  test("the Explorer verb box installs and removes the file-manager action", async () => {
    const action = path.join(d.dirs.XDG_DATA_HOME, "file-manager", "actions", "quorlane-open.desktop");
    assert.equal(fs.existsSync(action), false);
    await openSettingsSection("terminal");
    await click('input[name="contextMenu"]');
    await until("the action written", () => fs.existsSync(action));
    assert.match(fs.readFileSync(action, "utf8"), /--cwd/);
    await until("the box ticked", () => d.exec("return document.querySelector('input[name=\"contextMenu\"]').checked"));
    assert.deepEqual(await d.invoke("context_menu_installed", {}), { ok: true });
    await click('input[name="contextMenu"]');
    await until("the action removed", () => !fs.existsSync(action));
    assert.deepEqual(await d.invoke("context_menu_installed", {}), { ok: false });
    await closeSettings();
  });
});
