// The SFTP window of the real program against a loopback OpenSSH server: both panes browse,
// files and folders move by button and by drag, an overwrite is asked first, progress and the log
// show, entries are renamed and deleted, and a remote file edited through the desktop's default
// application (a recording stand-in) is uploaded again when it is saved.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "./lib/desktop_harness.mjs";
import { until } from "./lib/panes.mjs";
import { Sshd } from "./lib/sshd.mjs";

const SERVER = "e2e-sftp";
const ENTER = "\uE007";

describe("SFTP window", { timeout: 300000 }, () => {
  const d = new Desktop();
  const sshd = new Sshd();
  let localDir;
  let remoteDir;
  let opened;

  // The server is this machine: its files live in a folder of their own, never in a real home.
  before(async () => {
    await sshd.start();
    d.makeProfile();
    remoteDir = fs.mkdtempSync(path.join(os.tmpdir(), "ql-sftp-remote-"));
    localDir = path.join(d.root, "local");
    const files = {
      [localDir]: { "up.txt": "hello up", "drag.txt": "dragged", "same.txt": "local version", "dir-up/inner.txt": "inner", "dir-up/sub/deep.txt": "deep" },
      [remoteDir]: { "down.txt": "from server", "same.txt": "remote version", "notes.txt": "v1\n", "rdir/r1.txt": "r1", "gone.txt": "x", "full/keep.txt": "k" },
    };
    for (const [root, tree] of Object.entries(files)) {
      for (const [rel, body] of Object.entries(tree)) {
        fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
        fs.writeFileSync(path.join(root, rel), body);
      }
    }
    // Big enough that the loopback copy takes a few progress events.
    fs.writeFileSync(path.join(localDir, "big.bin"), Buffer.alloc(96 * 1024 * 1024, 7));

    // The desktop's default application for text files records what it is asked to open.
    opened = path.join(d.root, "edit-opened.txt");
    const recorder = path.join(d.root, "edit-recorder.sh");
    fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(d.dirs.XDG_DATA_HOME, "applications", "ql-edit-recorder.desktop"),
      `[Desktop Entry]\nType=Application\nName=Editor\nExec=${recorder} %f\nMimeType=text/plain;\nNoDisplay=true\n`);
    fs.appendFileSync(path.join(d.dirs.XDG_CONFIG_HOME, "mimeapps.list"), "text/plain=ql-edit-recorder.desktop\n");

    const config = path.join(d.dirs.XDG_CONFIG_HOME, "Quorlane");
    fs.mkdirSync(config, { recursive: true });
    fs.writeFileSync(path.join(config, "servers.toml"), `version = 1

${sshd.serverToml(SERVER, "loopback")}`);
    await d.start();
    await d.newSession();
    await until("the main page", () => d.exec("return !!window.__QUORLANE__"));
    // The SFTP window reads the language once, from the storage it shares with window main.
    await d.exec("localStorage.setItem('quorlane.locale', 'en')");
    const main = await d.http("GET", d.s("/window"));
    assert.deepEqual(await d.invoke("open_sftp_window", { serverId: SERVER }), { ok: null });
    const handle = await until("the SFTP window", async () => (await d.http("GET", d.s("/window/handles"))).find((h) => h !== main));
    await d.http("POST", d.s("/window"), { handle });
    await until("the SFTP page", () => d.exec("return !!document.querySelector('.sftp-window')"));
  });

  after(async () => {
    await d.stop();
    await sshd.dispose();
    fs.rmSync(remoteDir, { recursive: true, force: true });
  });

  const status = () => d.exec("return document.querySelector('.sftp-status-text')?.textContent ?? ''");
  const names = (pane) => d.exec(`return [...document.querySelectorAll('[data-pane="${pane}"] .sftp-row .sftp-name')].map((e) => e.textContent)`);
  const waitStatus = (re, what = String(re), ms = 20000) => until(what, async () => re.test(await status()) && (await status()), ms);

  async function element(css) {
    const found = await until(css, async () => (await d.http("POST", d.s("/elements"), { using: "css selector", value: css }))[0]);
    return Object.values(found)[0];
  }
  const click = async (css) => d.http("POST", d.s(`/element/${await element(css)}/click`), {});
  const type = async (css, text) => d.http("POST", d.s(`/element/${await element(css)}/value`), { text });
  // Types over the whole text of a field.
  const retype = async (css, text) => {
    await element(css);
    await d.exec("document.querySelector(arguments[0]).select()", [css]);
    await type(css, text);
  };
  const row = (pane, name) => `[data-pane="${pane}"] .sftp-row[data-name="${name}"]`;

  // Rows carry no name attribute of their own; the test marks them to address them by name.
  const markRows = () => d.exec(`for (const r of document.querySelectorAll('.sftp-row'))
    r.setAttribute('data-name', r.querySelector('.sftp-name')?.textContent ?? '')`);

  async function goTo(pane, folder) {
    await click(`[data-pane="${pane}"] .sftp-path`);
    await retype(`[data-pane="${pane}"] .sftp-path-edit`, `${folder}${ENTER}`);
    await until(`${pane} at ${folder}`, async () =>
      (await d.exec(`return document.querySelector('[data-pane="${pane}"] .sftp-path')?.title`)) === folder);
  }

  async function pressRow(pane, name, { ctrl = false } = {}) {
    await markRows();
    if (!ctrl) return click(`${row(pane, name)} .sftp-name`);
    await d.exec(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }))`, [`${row(pane, name)} .sftp-name`]);
  }

  async function rowButton(pane, name, title) {
    await markRows();
    await click(`${row(pane, name)} .sftp-actions button[title="${title}"]`);
  }

  const answer = (ok) => until("the question", async () => (await d.invoke("automation:answer_dialog", { ok })).ok, 15000);

  const centre = (css) => d.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`, [css]);

  // A real pointer drag: press on the row, move in steps, release over the other pane's list.
  async function dragRow(pane, name, toPane) {
    await markRows();
    const from = await centre(`${row(pane, name)} .sftp-name`);
    const to = await centre(`[data-pane="${toPane}"] .sftp-list`);
    await d.http("POST", d.s("/actions"), { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
      { type: "pointerMove", duration: 0, x: from.x, y: from.y },
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", duration: 50, x: from.x + 3, y: from.y },
      { type: "pointerMove", duration: 100, x: from.x + 30, y: from.y + 4 },
      { type: "pointerMove", duration: 150, x: to.x, y: to.y },
      { type: "pointerUp", button: 0 },
    ] }] });
    await d.http("DELETE", d.s("/actions"));
  }

  const read = (...p) => fs.readFileSync(path.join(...p), "utf8");

  // Tests that change files first make sure both panes show the test's own folders, so a failed
  // navigation can never let them act on the server user's real home.
  async function inPlace() {
    const at = (pane) => d.exec(`return document.querySelector('[data-pane="${pane}"] .sftp-path')?.title`);
    assert.equal(await at("remote"), remoteDir);
    assert.equal(await at("local"), localDir);
  }

  test("opens on the server's login folder and this computer's home, and browses both", async () => {
    await waitStatus(/^\d+ items$/, "the remote home listed");
    assert.equal(await d.exec(`return document.querySelector('[data-pane="remote"] .sftp-pane-title').textContent`), "🌐 loopback");
    assert.equal(await d.exec(`return document.querySelector('[data-pane="local"] .sftp-pane-title').textContent`), "💻 This PC");
    await until("the local home", async () => (await d.exec(`return document.querySelector('[data-pane="local"] .sftp-path')?.title`)) === d.dirs.HOME);

    await goTo("remote", remoteDir);
    await waitStatus(/^6 items$/);
    assert.deepEqual(await names("remote"), ["full", "rdir", "down.txt", "gone.txt", "notes.txt", "same.txt"]);
    await goTo("local", localDir);
    assert.deepEqual(await names("local"), ["dir-up", "big.bin", "drag.txt", "same.txt", "up.txt"]);

    // A real double-click on the second folder opens that folder: the selection bar its first
    // click shows moves no row. Backspace in the active pane goes up again.
    await markRows();
    const second = await centre(`${row("remote", "rdir")} .sftp-name`);
    await d.http("POST", d.s("/actions"), { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
      { type: "pointerMove", duration: 0, x: second.x, y: second.y },
      { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 },
      { type: "pause", duration: 60 },
      { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 },
    ] }] });
    await d.http("DELETE", d.s("/actions"));
    await until("rdir", async () => (await names("remote")).join() === "r1.txt");
    await click(`[data-pane="remote"] .sftp-list`);
    await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }))");
    await until("back in the remote folder", async () => (await names("remote")).length === 6);

    // Sorting by size puts the largest file first, folders staying on top.
    await click('[data-pane="local"] .sftp-col.c-size');
    assert.deepEqual(await names("local"), ["dir-up", "big.bin", "same.txt", "up.txt", "drag.txt"]);
    assert.match(await d.exec(`return document.querySelector('[data-pane="local"] .sftp-col.c-size').textContent`), / ↓$/);
    await click('[data-pane="local"] .sftp-col.c-name');
  });

  test("uploads and downloads files and folders by button and by drag, with progress and a log", async () => {
    await inPlace();
    // A file by the selection bar, with the progress of a large one watched in the status bar.
    await d.exec(`window.__progress = new Set();
      new MutationObserver(() => {
        if (document.querySelector('.sftp-prog')) window.__progress.add(document.querySelector('.sftp-status-text').textContent);
      }).observe(document.querySelector('.sftp-statusbar'), { subtree: true, childList: true, characterData: true });`);
    await pressRow("local", "big.bin");
    await pressRow("local", "up.txt", { ctrl: true });
    await until("the selection bar", () => d.exec("return document.querySelector('[data-pane=\"local\"] .selbar-count')?.textContent === '2 selected'"));
    await click('[data-pane="local"] .sftp-selbar button.primary');
    await waitStatus(/^✔ uploaded 2 file\(s\)$/, "the upload batch", 60000);
    assert.equal(read(remoteDir, "up.txt"), "hello up");
    assert.equal(fs.statSync(path.join(remoteDir, "big.bin")).size, 96 * 1024 * 1024);
    const lines = await d.exec("return [...window.__progress]");
    assert.ok(lines.some((l) => /^\[1\/2\] big\.bin — [\d.]+ MB \/ 96\.0 MB/.test(l)), JSON.stringify(lines));

    // A folder by its row button: the back-end copies the whole tree.
    await rowButton("local", "dir-up", "Upload to remote");
    await waitStatus(/^✔ uploaded 2 file\(s\)$/);
    assert.equal(read(remoteDir, "dir-up", "sub", "deep.txt"), "deep");
    await until("dir-up listed", async () => (await names("remote")).includes("dir-up"));

    // Down: a file by its row button, a folder from the context menu.
    await rowButton("remote", "down.txt", "Download to the local folder");
    await waitStatus(/^✔ downloaded 1 file\(s\)$/);
    assert.equal(read(localDir, "down.txt"), "from server");
    await markRows();
    const at = await centre(`${row("remote", "rdir")} .sftp-name`);
    await d.exec(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: arguments[1], clientY: arguments[2] }))`,
      [`${row("remote", "rdir")} .sftp-name`, at.x, at.y]);
    const items = await d.exec("return [...document.querySelectorAll('.tab-menu .tab-menu-item')].map((b) => b.textContent)");
    assert.deepEqual(items, ["Open", "← Download to the local folder", "Rename", "Copy path", "🗑 Delete"]);
    await d.exec("[...document.querySelectorAll('.tab-menu .tab-menu-item')][1].click()");
    await waitStatus(/^✔ downloaded 1 file\(s\)$/);
    assert.equal(read(localDir, "rdir", "r1.txt"), "r1");

    // Rows dragged across the divider.
    await dragRow("local", "drag.txt", "remote");
    await until("the dragged upload", () => fs.existsSync(path.join(remoteDir, "drag.txt")) && read(remoteDir, "drag.txt") === "dragged");
    await waitStatus(/^✔ uploaded 1 file\(s\)$/);
    assert.equal(await d.exec("return document.body.classList.contains('sftp-dragging')"), false);
    await dragRow("remote", "notes.txt", "local");
    await until("the dragged download", () => fs.existsSync(path.join(localDir, "notes.txt")));
    await waitStatus(/^✔ downloaded 1 file\(s\)$/);

    // Files dropped from outside go into the remote folder without a question.
    const dropped = path.join(d.root, "dropped.txt");
    fs.writeFileSync(dropped, "dropped");
    await d.invoke("automation:emit", { event: "window:drag-drop", count: 1, payload: { type: "drop", paths: [dropped], position: { x: 600, y: 300 } } });
    await until("the dropped upload", () => fs.existsSync(path.join(remoteDir, "dropped.txt")));
    await waitStatus(/^✔ uploaded 1 file\(s\)$/);

    // The log holds one finished row per file, uploads and downloads alike.
    await click(".sftp-xfer-toggle");
    const log = await d.exec(`return [...document.querySelectorAll('.sftp-xfer-row')].map((r) =>
      [r.querySelector('.xfer-dir').textContent, r.querySelector('.xfer-name').textContent, r.querySelector('.xfer-state').textContent])`);
    const want = [["↑", "big.bin"], ["↑", "up.txt"], ["↑", "inner.txt"], ["↑", "deep.txt"], ["↓", "down.txt"], ["↓", "r1.txt"],
      ["↑", "drag.txt"], ["↓", "notes.txt"], ["↑", "dropped.txt"]];
    assert.deepEqual(log.map(([dir, name]) => [dir, name]).sort(), want.sort());
    assert.ok(log.every(([, , state]) => state === "✔"), JSON.stringify(log));
    assert.equal(await d.exec("return document.querySelector('.sftp-xfer-toggle em').textContent"), String(want.length));
    await click(".sftp-xfer-toggle");
  });

  test("asks before overwriting: No leaves the server's file, Yes replaces it", async () => {
    await inPlace();
    await rowButton("local", "same.txt", "Upload to remote");
    assert.equal(await answer(false), '"same.txt" already exists. Overwrite?');
    await sleep(300);
    assert.equal(read(remoteDir, "same.txt"), "remote version");
    await rowButton("local", "same.txt", "Upload to remote");
    await answer(true);
    await waitStatus(/^✔ uploaded 1 file\(s\)$/);
    assert.equal(read(remoteDir, "same.txt"), "local version");
  });

  test("creates, renames and deletes on the server, and moves local files to the trash", async () => {
    await inPlace();
    await click('[data-pane="remote"] .sftp-toolbar button[title="+ Folder"]');
    await type('[data-pane="remote"] .sftp-newdir', `  made  ${ENTER}`);
    await until("the new folder", () => fs.existsSync(path.join(remoteDir, "made")));

    await markRows();
    const at = await centre(`${row("remote", "same.txt")} .sftp-name`);
    await d.exec(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: arguments[1], clientY: arguments[2] }))`,
      [`${row("remote", "same.txt")} .sftp-name`, at.x, at.y]);
    await d.exec("[...document.querySelectorAll('.tab-menu .tab-menu-item')].find((b) => b.textContent === 'Rename').click()");
    await retype(".sftp-rename", `renamed.txt${ENTER}`);
    await until("the rename", () => fs.existsSync(path.join(remoteDir, "renamed.txt")) && !fs.existsSync(path.join(remoteDir, "same.txt")));
    await until("the renamed row", async () => (await names("remote")).includes("renamed.txt"));

    await rowButton("remote", "gone.txt", "Delete");
    assert.equal(await answer(true), 'Delete "gone.txt"?');
    await until("the delete", () => !fs.existsSync(path.join(remoteDir, "gone.txt")));
    // A folder with content is not removed; the server's refusal is the status.
    await rowButton("remote", "full", "Delete");
    await answer(true);
    await waitStatus(/^error: rmdir failed: /);
    assert.ok(fs.existsSync(path.join(remoteDir, "full", "keep.txt")));

    await rowButton("local", "up.txt", "Move to Recycle Bin");
    assert.equal(await answer(true), 'Move "up.txt" to the Recycle Bin?');
    await waitStatus(/^moved 1 item\(s\) to the Recycle Bin$/);
    assert.ok(!fs.existsSync(path.join(localDir, "up.txt")));
    assert.equal(read(d.dirs.XDG_DATA_HOME, "Trash", "files", "up.txt"), "hello up");
  });

  test("edits a remote file in the desktop's editor and uploads it again when saved", async () => {
    await inPlace();
    await rowButton("remote", "notes.txt", "Edit (auto-upload)");
    const s = await waitStatus(/opened in your editor|^error: /, "the edit to open");
    assert.equal(s, "notes.txt — opened in your editor · saving re-uploads automatically");
    const copy = await until("the editor to be started", () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").trim());
    assert.equal(path.basename(copy), "notes.txt");
    assert.equal(read(copy), "v1\n");
    // The watcher compares modification times; a save a moment later always differs.
    await sleep(1100);
    fs.writeFileSync(copy, "v2 from the editor\n");
    await waitStatus(/^notes\.txt uploaded ✓$/, "the upload notice", 20000);
    assert.equal(read(remoteDir, "notes.txt"), "v2 from the editor\n");
  });
});
