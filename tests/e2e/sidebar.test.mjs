// The server sidebar in the real program under Xvfb, with a loopback OpenSSH server that takes
// passwords and the keyring daemon on the program's own bus: entries reordered and regrouped by
// dragging, a server added in the editor and connected through the password prompt, hosts imported
// from the SSH client configuration, and a bundle exported and imported through the dialog.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "./lib/desktop_harness.mjs";
import { Panes, reloadPage, until } from "./lib/panes.mjs";
import { Sshd } from "./lib/sshd.mjs";

describe("server sidebar", { timeout: 300000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);
  const sshd = new Sshd({ password: true });
  let configDir;
  const toml = () => fs.readFileSync(path.join(configDir, "servers.toml"), "utf8");
  // The ids of the [[servers]] tables in file order, each with its group.
  const stored = () => toml().split("[[servers]]").slice(1).map((t) => ({
    id: /^id = "([^"]*)"/m.exec(t)?.[1],
    folder: /^folder = "([^"]*)"/m.exec(t)?.[1] ?? null,
  }));

  // The driver's reference of the first match, as it hands it out.
  const ref = async (css) => {
    const els = await d.http("POST", d.s("/elements"), { using: "css selector", value: css });
    if (els.length === 0) throw new Error(`no element ${css}`);
    return els[0];
  };
  const find = async (css) => Object.values(await ref(css))[0];
  const clickEl = async (css) => d.http("POST", d.s(`/element/${await find(css)}/click`), {});
  const typeInto = async (css, text) => d.http("POST", d.s(`/element/${await find(css)}/value`), { text });
  // Emptied with keys, as a user would, so the view sees the change.
  const clearField = (css) => typeInto(css, "\uE009a\uE000\uE003");
  const js = (script, ...args) => d.exec(script, args);
  const rowSelector = (id) => `.server-list .srow[data-reorder-id="${id}"]`;
  const listedIds = () => js("return [...document.querySelectorAll('.server-list .srow[data-reorder-id]')].map((r) => r.dataset.reorderId)");
  const toastText = () => js("return document.querySelector('.toast .toast-text')?.textContent ?? null");

  // A real pointer drag from one element's centre to a point relative to another's centre.
  async function drag(fromCss, toCss, dy) {
    const from = await ref(fromCss);
    const to = await ref(toCss);
    const actions = [
      { type: "pointerMove", duration: 0, origin: from, x: 0, y: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", duration: 100, origin: "pointer", x: 0, y: 8 },
      { type: "pointerMove", duration: 200, origin: to, x: 0, y: dy },
      { type: "pointerMove", duration: 100, origin: to, x: 0, y: dy },
      { type: "pointerUp", button: 0 },
    ];
    await d.http("POST", d.s("/actions"), { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
    await d.http("DELETE", d.s("/actions"));
  }

  // Answers the native question box once it shows.
  async function answerQuestion(ok) {
    return until("the question box", async () => {
      const r = await d.invoke("automation:answer_dialog", { ok });
      return r.ok ?? null;
    });
  }

  // A server of the loopback sshd with password sign-in, added in the editor as a user does; its id.
  async function addPasswordServer() {
    const known = new Set(stored().map((s) => s.id));
    await clickEl(".sidebar-footer .add-server");
    await until("the editor", () => js("return !!document.querySelector('.server-editor')"));
    await typeInto(".server-editor [name=host]", "127.0.0.1");
    // An emptied port field reads 22 at once, so the digits go in front of it and the 22 goes after.
    await typeInto(".server-editor [name=port]", `\uE011${sshd.port}\uE017\uE017`);
    await typeInto(".server-editor [name=user]", sshd.account.user);
    await js("[...document.querySelectorAll('.server-editor .btn.primary')].pop().click()");
    const id = await until("the saved entry", () => stored().find((s) => s.id && !known.has(s.id))?.id);
    await until("the row", () => js("return !!document.querySelector(arguments[0])", rowSelector(id)));
    return id;
  }

  before(async () => {
    await sshd.start();
    d.makeProfile();
    configDir = path.join(d.dirs.XDG_CONFIG_HOME, "Quorlane");
    fs.mkdirSync(configDir, { recursive: true });
    const entry = (id) => `[[servers]]\nid = "${id}"\nname = "${id}"\nhost = "${id}.invalid"\nuser = "me"\nauth = "key"\n`;
    fs.writeFileSync(path.join(configDir, "servers.toml"),
      `version = 1\n\n[settings]\nrestoreSessions = false\n\n[[folders]]\nname = "Work"\n\n${["alpha", "beta", "gamma"].map(entry).join("\n")}`);
    await d.start();
    await d.newSession([]);
    await until("the page's host interface", () => js("return !!window.__QUORLANE__"));
    await reloadPage(d, "localStorage.setItem('quorlane.locale', 'en')");
    await until("the sidebar", () => js("return document.querySelectorAll('.server-list .srow').length === 3"));
  });

  after(async () => {
    await d.stop();
    await sshd.dispose();
  });

  test("dragging reorders within a group, a drop on a group head regroups, and servers.toml follows", async () => {
    assert.deepEqual(await listedIds(), ["alpha", "beta", "gamma"]);
    await drag(rowSelector("gamma"), rowSelector("alpha"), -6);
    await until("the new order in servers.toml", () => stored().map((s) => s.id).join() === "gamma,alpha,beta");
    assert.deepEqual(await listedIds(), ["gamma", "alpha", "beta"]);

    await drag(rowSelector("beta"), '.group-head[data-drop-zone="Work"]', 0);
    await until("beta in the group", () => stored().find((s) => s.id === "beta")?.folder === "Work");
    assert.deepEqual(stored(), [{ id: "gamma", folder: null }, { id: "alpha", folder: null }, { id: "beta", folder: "Work" }]);

    // A row of another group is no place to move to: the order stays, and only the release saves it.
    await drag(rowSelector("beta"), rowSelector("gamma"), -6);
    await sleep(300);
    assert.deepEqual(stored().map((s) => s.id), ["gamma", "alpha", "beta"]);
    assert.deepEqual(await listedIds(), ["gamma", "alpha", "beta"]);

    // While a search is typed, a drag moves nothing, and its release still connects the entry.
    await typeInto(".sidebar-search input", "a");
    await drag(rowSelector("alpha"), rowSelector("gamma"), -6);
    await until("the entry's tab", async () => (await p.count()) === 1);
    assert.deepEqual(stored().map((s) => s.id), ["gamma", "alpha", "beta"]);
    assert.deepEqual(await listedIds(), ["gamma", "alpha", "beta"]);
    await clearField(".sidebar-search input");
    await js("document.querySelector('.ttab-close').click()");
    await until("no tab", async () => (await p.count()) === 0);
  });

  test("a server added in the editor connects through the password prompt, then with the stored password", async (t) => {
    if (!sshd.account) return t.skip("password sign-in needs root to create the test account");
    const { user, password } = sshd.account;
    const id = await addPasswordServer();
    assert.match(toml(), new RegExp(`host = "127\\.0\\.0\\.1"\\nport = ${sshd.port}\\nuser = "${user}"\\nauth = "password"`));
    assert.equal((await d.invoke("has_secret", { serverId: id })).ok, false);

    await clickEl(rowSelector(id));
    await until("the password prompt", () => js("return !!document.querySelector('.pw-modal')"));
    assert.equal(await p.count(), 0);
    await typeInto(".pw-modal input[type=password]", password);
    await clickEl(".pw-modal .pw-save input");
    await clickEl(".pw-modal .btn.primary");
    await until("the SSH pane", async () => (await p.count()) === 1 && (await p.connected()), 20000);
    await p.type(0, "echo who-$(whoami)\uE007");
    await p.output(0, new RegExp(`^who-${user}$`), "the remote shell");
    assert.equal((await d.invoke("has_secret", { serverId: id })).ok, true);

    // The second connect finds the stored password: no prompt, and the back-end signs in with it.
    await clickEl(rowSelector(id));
    await until("the second pane", async () => (await p.count()) === 2 && (await p.connected()), 20000);
    assert.equal(await js("return !!document.querySelector('.pw-modal')"), false);
    await p.type(1, "echo again-$(whoami)\uE007");
    await p.output(1, new RegExp(`^again-${user}$`), "the second remote shell");
    assert.equal(await js("return document.querySelector(arguments[0] + ' .srow-glyph').textContent", rowSelector(id)), "●");
  });

  test("a refused password is asked again in the same pane, and the new one replaces the stored one", async (t) => {
    if (!sshd.account) return t.skip("password sign-in needs root to create the test account");
    const { user, password } = sshd.account;
    // A server of its own, with a stored password the server refuses.
    const id = await addPasswordServer();
    assert.deepEqual(await d.invoke("set_secret", { serverId: id, secret: "not-the-password" }), { ok: null });
    const before = await p.count();
    await clickEl(rowSelector(id));
    await until("the refusal in the pane", async () => (await p.count()) === before + 1 &&
      (await js("return !!document.querySelector('.pw-modal')")), 20000);
    assert.match(await p.text(before), /authentication failed \(password\)/);
    await typeInto(".pw-modal input[type=password]", password);
    await clickEl(".pw-modal .pw-save input");
    await clickEl(".pw-modal .btn.primary");
    await until("the same pane signed in", async () => (await p.count()) === before + 1 && (await p.connected()), 20000);
    await p.type(before, "echo fixed-$(whoami)\uE007");
    await p.output(before, new RegExp(`^fixed-${user}$`), "the remote shell");

    // The stored password was replaced: the next connect signs in without a prompt.
    await clickEl(rowSelector(id));
    await until("another pane", async () => (await p.count()) === before + 2 && (await p.connected()), 20000);
    assert.equal(await js("return !!document.querySelector('.pw-modal')"), false);
  });

  test("a password saved at a quick connect is keyed by user, host and port", async (t) => {
    if (!sshd.account) return t.skip("password sign-in needs root to create the test account");
    const { user, password } = sshd.account;
    const before = await p.count();
    await typeInto(".sidebar-search input", `${user}@127.0.0.1:${sshd.port}`);
    await until("the quick-connect row", () => js("return !!document.querySelector('.srow.adhoc')"));
    await clickEl(".srow.adhoc");
    await until("the password prompt", () => js("return !!document.querySelector('.pw-modal')"));
    await typeInto(".pw-modal input[type=password]", password);
    await clickEl(".pw-modal .pw-save input");
    await clickEl(".pw-modal .btn.primary");
    await until("the quick-connect pane", async () => (await p.count()) === before + 1 && (await p.connected()), 20000);
    await clearField(".sidebar-search input");
    const adhocId = `adhoc-1-${user}@127.0.0.1:${sshd.port}`;
    assert.equal((await d.invoke("has_secret", { serverId: adhocId })).ok, true);
    assert.doesNotMatch(toml(), /adhoc-/);

    // A later window life counts from 1 again: the same user, host and port connect at once with the
    // stored password, while in another window life another user of the host is asked for one.
    const quick = async (target) => {
      await reloadPage(d);
      await until("the new page's list", () => js("return document.querySelectorAll('.server-list .srow').length > 0"));
      await typeInto(".sidebar-search input", target);
      await until("the quick-connect row", () => js("return !!document.querySelector('.srow.adhoc')"));
      await clickEl(".srow.adhoc");
    };
    await quick(`${user}@127.0.0.1:${sshd.port}`);
    await until("the quick-connect pane of a later window life", async () => (await p.count()) === 1 && (await p.connected()), 20000);
    assert.equal(await js("return !!document.querySelector('.pw-modal')"), false);
    await p.type(0, "echo quick-$(whoami)\uE007");
    await p.output(0, new RegExp(`^quick-${user}$`), "the quick-connect shell");
    await quick(`root@127.0.0.1:${sshd.port}`);
    await until("the password prompt", () => js("return !!document.querySelector('.pw-modal')"));
    assert.equal(await p.count(), 0);
    await clickEl(".pw-modal .btn:not(.primary)");
    await clearField(".sidebar-search input");
  });

  test("hosts import from the SSH client configuration", async () => {
    fs.mkdirSync(path.join(d.dirs.HOME, ".ssh"), { recursive: true });
    fs.writeFileSync(path.join(d.dirs.HOME, ".ssh", "config"), "Host web1\n  HostName 10.1.2.3\n  User deploy\n  Port 2200\n\nHost *\n  ServerAliveInterval 30\n");
    await clickEl(".sidebar-section .import-btn");
    await until("the import toast", async () => (await toastText()) === "Imported 1 servers");
    await until("the imported row", () => js("return [...document.querySelectorAll('.srow-sub')].some((e) => e.textContent === 'deploy@10.1.2.3:2200')"));
    assert.match(toml(), /host = "10\.1\.2\.3"\nport = 2200\nuser = "deploy"/);
  });

  test("a bundle exports and imports through the dialog", async () => {
    const bundle = path.join(d.root, "backup.qlex");
    const openTransfer = async (which) => {
      if (!(await js("return !!document.querySelector('.settings-nav')"))) await clickEl(".sidebar-status .status-settings");
      await until("the settings", () => js("return !!document.querySelector('.settings-nav')"));
      await clickEl(".settings-navitem[data-section=about]");
      await until("the about section", () => js("return !!document.querySelector(arguments[0])", `.transfer-${which}`));
      await clickEl(`.transfer-${which}`);
      await until("the dialog", () => js("return !!document.querySelector(arguments[0])", `.transfer-modal.${which}`));
    };
    await openTransfer("export");
    await typeInto(".transfer-modal [name=master]", "master-pw");
    await typeInto(".transfer-modal [name=master2]", "master-pw");
    await js("document.querySelector('.transfer-modal .btn.primary').click()");
    await d.answerFileDialog(bundle, { save: true });
    await until("the export toast", async () => /^Exported — \d+ servers, \d+ passwords, \d+ key files$/.test((await toastText()) ?? ""));
    assert.equal(fs.readFileSync(bundle).subarray(0, 4).toString(), "QLEX");
    assert.equal(await js("return !!document.querySelector('.transfer-modal')"), false);
    await js("document.querySelector('.settings-close').click()");

    // The imported host goes away, and comes back from the bundle.
    const webRow = "return [...document.querySelectorAll('.server-list .srow')].find((r) => r.querySelector('.srow-sub')?.textContent === 'deploy@10.1.2.3:2200')";
    await js(`${webRow.replace("return ", "const r = ")}; r.querySelector('.srow-tool.del').click();`);
    assert.equal(await answerQuestion(true), 'Delete "web1"?');
    await until("the row gone", async () => !(await js(`${webRow} ? true : false`)));
    assert.doesNotMatch(toml(), /10\.1\.2\.3/);

    await openTransfer("import");
    await typeInto(".transfer-modal [name=master]", "wrong");
    await js("document.querySelector('.transfer-modal .btn.primary').click()");
    await d.answerFileDialog(bundle);
    await until("the refusal", async () => (await toastText()) === "wrong master password (or corrupted file)");
    assert.equal(await js("return document.querySelector('.transfer-modal [name=master]').value"), "wrong");

    await clearField(".transfer-modal [name=master]");
    await typeInto(".transfer-modal [name=master]", "master-pw\uE007");
    await d.answerFileDialog(bundle);
    await until("the import toast", async () => /^Imported — 1 added · \d+ updated · \d+ passwords restored$/.test((await toastText()) ?? ""));
    assert.equal(await js(`${webRow} ? true : false`), true);
    assert.match(toml(), /host = "10\.1\.2\.3"/);
  });
});

// Ten thousand entries: the list and the rail draw what shows (and a margin), scroll to the last
// entry with every drawn row where the whole list would put it, and a search sees all of them.
describe("a sidebar of ten thousand entries", { timeout: 300000 }, () => {
  const d = new Desktop();
  const js = (script, ...args) => d.exec(script, args);
  const count = 10000;

  before(async () => {
    d.makeProfile();
    const entry = (i) => `[[servers]]\nid = "s${i}"\nname = "server-${i}"\n${i % 3 ? `folder = "team ${i % 7}"\n` : ""}host = "h${i}.invalid"\nuser = "me"\n`;
    const folders = Array.from({ length: 7 }, (_, f) => `[[folders]]\nname = "team ${f}"\n`).join("\n");
    d.writeServers(`version = 1\n\n[settings]\nrestoreSessions = false\n\n${folders}\n${Array.from({ length: count }, (_, i) => entry(i)).join("\n")}`);
    await d.start();
    await d.newSession([]);
    await until("the page's host interface", () => js("return !!window.__QUORLANE__"));
    await until("the sidebar", () => js("return document.querySelector('.section-count')?.textContent === arguments[0]", String(count)), 60000);
  });
  after(() => d.stop());

  // The drawn rows and heads, in order, with where each sits in the list's content.
  const drawn = () => js(`const list = document.querySelector(arguments[0]);
    const top = list.getBoundingClientRect().top - list.scrollTop;
    return [...list.querySelectorAll(arguments[1])].map((e) => {
      const r = e.getBoundingClientRect();
      return { text: e.querySelector('.srow-title, .group-name')?.textContent ?? e.title, top: r.top - top, bottom: r.bottom - top };
    });`, ".server-list", ".srow, .group-head");

  test("the list draws a window of rows that follows the scroll to the last entry", async () => {
    const first = await drawn();
    assert.ok(first.length > 5 && first.length < 200, `${first.length} rows drawn`);
    for (let i = 1; i < first.length; ++i) assert.ok(Math.abs(first[i].top - first[i - 1].bottom) < 0.01, `row ${i} follows the one above`);

    await js("const l = document.querySelector('.server-list'); l.scrollTop = l.scrollHeight;");
    await until("the last entry drawn", async () => (await drawn()).some((r) => r.text === "server-9995"));
    const last = await drawn();
    assert.ok(last.length < 200, `${last.length} rows drawn`);
    for (let i = 1; i < last.length; ++i) assert.ok(Math.abs(last[i].top - last[i - 1].bottom) < 0.01, `row ${i} follows the one above`);
    const view = await js(`const l = document.querySelector('.server-list');
      return { scrollTop: l.scrollTop, height: l.clientHeight, content: l.scrollHeight };`);
    // The last group's last entry ends the list, inside the view.
    assert.equal(last.at(-1).text, "server-9995");
    assert.ok(last.at(-1).bottom <= view.scrollTop + view.height && last.at(-1).bottom > view.scrollTop, "the last row shows");
  });

  test("a search sees every entry and the count follows it", async () => {
    const search = Object.values((await d.http("POST", d.s("/elements"), { using: "css selector", value: ".sidebar-search input" }))[0])[0];
    await d.http("POST", d.s(`/element/${search}/value`), { text: "server-9999" });
    await until("one match", () => js("return document.querySelector('.section-count').textContent === '1'"));
    assert.deepEqual((await drawn()).map((r) => r.text), ["server-9999"]);
    await d.http("POST", d.s(`/element/${search}/value`), { text: "\uE009a\uE000\uE003" });
    await until("every entry", () => js("return document.querySelector('.section-count').textContent === arguments[0]", String(count)));
  });

  test("the rail draws a window of buttons too", async () => {
    await js("document.querySelector('.head-btn.collapse').click()");
    await until("the rail", () => js("return !!document.querySelector('.rail-list')"));
    const buttons = () => js("return [...document.querySelectorAll('.rail-list .rail-btn')].map((b) => b.title)");
    const firstButtons = await buttons();
    assert.ok(firstButtons.length > 5 && firstButtons.length < 200, `${firstButtons.length} buttons drawn`);
    assert.equal(firstButtons[0], "server-0");
    await js("const l = document.querySelector('.rail-list'); l.scrollTop = l.scrollHeight;");
    await until("the last button drawn", async () => (await buttons()).at(-1) === `server-${count - 1}`);
    const stride = await js(`const b = [...document.querySelectorAll('.rail-list .rail-btn')];
      return b[1].getBoundingClientRect().top - b[0].getBoundingClientRect().top;`);
    assert.equal(stride, 38, "the stride the rail counts with");
    await js("document.querySelector('.rail-logo').click()");
    await until("the full sidebar", () => js("return !!document.querySelector('.server-list')"));
  });
});
