// Local shells in the real program under Xvfb: the settings offer this machine's login shells,
// and every way of opening a local tab titles it after the shell that really runs in it.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import { after, before, describe, test } from "node:test";

import { Desktop } from "./lib/desktop_harness.mjs";
import { Panes, until } from "./lib/panes.mjs";

const ENTER = "\uE007";

describe("local shells", { timeout: 180000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);

  before(async () => {
    d.makeProfile();
    // The page asks for the shell's name before the configuration: a listed entry means both came.
    d.writeServers('version = 1\n\n[settings]\nrestoreSessions = false\n\n[[servers]]\nid = "box"\nname = "box"\nhost = "box.invalid"\nuser = "me"\n');
    await d.start();
    await d.newSession([]);
    await until("the page's host interface", () => d.exec("return !!window.__QUORLANE__"));
    await until("the configuration", () => d.exec("return !!document.querySelector('.server-list .srow')"));
  });

  after(async () => { await d.stop(); });

  const js = (script, ...args) => d.exec(script, args);
  const titles = () => js("return [...document.querySelectorAll('.ttab-title')].map((e) => e.textContent)");

  // The newest tab's title and the name of the process its shell runs as.
  async function newestTab(count) {
    await until(`tab ${count}`, async () => (await titles()).length === count && (await p.connected()), 20000);
    const i = (await p.count()) - 1;
    await p.type(i, `echo "shell-is-$(ps -o comm= -p $$)"${ENTER}`);
    const [, running] = await p.output(i, /^shell-is-(\S+)$/m, "the shell's name");
    return { title: (await titles()).at(-1), running };
  }

  test("the sidebar's button and its menu open tabs titled by the shell they run", async () => {
    await js("document.querySelector('.sidebar-footer .local-shell').click()");
    const first = await newestTab(1);
    assert.equal(first.title, first.running);
    assert.notEqual(first.title, "PowerShell");

    await js(`document.querySelector('.server-list').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 120, clientY: 300 }))`);
    await until("the list's menu", () => js("return document.querySelectorAll('.tab-menu .tab-menu-item').length > 0"));
    await js("[...document.querySelectorAll('.tab-menu .tab-menu-item')].at(-1).click()");
    const second = await newestTab(2);
    assert.equal(second.title, second.running);
  });

  test("the default-shell choices are the login shells of /etc/shells, the account's own first", async (t) => {
    await js("document.querySelector('.sidebar-status .status-settings').click()");
    await until("the settings", () => js("return !!document.querySelector('.settings-nav')"));
    await js("document.querySelector('.settings-navitem[data-section=terminal]').click()");
    const options = await until("the shell list", async () => {
      const o = await js("return [...document.querySelectorAll('select[name=defaultShell] option')].map((e) => e.value)");
      return o.length > 1 && o;
    });
    const listed = fs.readFileSync("/etc/shells", "utf8").split("\n").map((l) => l.replace(/#.*/, "").trim()).filter(Boolean);
    assert.equal(options[0], "");
    assert.equal(options[1], os.userInfo().shell);
    for (const shell of options.slice(1)) {
      assert.ok(listed.includes(shell), `${shell} is not in /etc/shells`);
      fs.accessSync(shell, fs.constants.X_OK);
    }
    const files = options.slice(1).map((s) => `${fs.realpathSync(s.slice(0, s.lastIndexOf("/")) || "/")}/${s.slice(s.lastIndexOf("/") + 1)}`);
    assert.equal(new Set(files).size, files.length, `listed twice: ${options}`);

    // Another shell chosen: the next tab runs it and bears its name.
    const other = options.slice(2).find((s) => /\/(sh|dash|zsh|bash)$/.test(s));
    if (!other) return t.skip(`no second login shell (sh, dash, zsh or bash) among ${options.slice(1).join(", ")}`);
    await js(`const el = document.querySelector('select[name=defaultShell]');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, arguments[0]);
      el.dispatchEvent(new Event('change', { bubbles: true }));`, other);
    await js("document.querySelector('.settings-close').click()");
    await js("document.querySelector('.sidebar-footer .local-shell').click()");
    const third = await newestTab(3);
    assert.equal(third.title, other.slice(other.lastIndexOf("/") + 1));
    assert.equal(third.running, third.title);
  });
});
