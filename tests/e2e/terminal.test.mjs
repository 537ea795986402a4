// Terminal panes in the real program under Xvfb: a local shell typed into through WebKitWebDriver,
// its folder reported by OSC 7, a split, resizes, find, zoom and exit.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "./lib/desktop_harness.mjs";
import { Panes, escapeRegExp, until } from "./lib/panes.mjs";

describe("terminal panes", { timeout: 180000 }, () => {
  const d = new Desktop();
  let work;

  before(async () => {
    d.makeProfile();
    work = path.join(d.dirs.HOME, "work dir");
    fs.mkdirSync(work);
    await d.start();
    await d.newSession([]);
    await until("the page's host interface", () => d.exec("return !!window.__QUORLANE__"));
    await until("the welcome view", () => d.exec("return !!document.querySelector('.welcome')"));
  });

  after(async () => { await d.stop(); });

  const p = new Panes(d);
  const panes = () => p.count();
  const type = (pane, text) => p.type(pane, text);
  const paneKey = (pane, init) => p.key(pane, init);
  const output = (pane, re, what) => p.output(pane, re, what);

  // The size the shell sees, asked again until it meets `fits`: a resize reaches the shell a
  // moment after the view changes.
  async function sizeWhen(pane, fits, what) {
    let last;
    for (let i = 0; i < 20; i++) {
      await type(pane, "clear; stty size\uE007");
      const [, rows, cols] = await output(pane, /^(\d+) (\d+)$/m, what);
      last = [Number(rows), Number(cols)];
      if (fits(...last)) return last;
    }
    throw new Error(`${what}: still ${last.join("x")}`);
  }

  test("a local shell runs typed text, reports its folder, splits, resizes, finds, zooms and exits", async () => {
    await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
    await until("the first pane", async () => (await panes()) === 1);
    await until("the session", () => d.exec("return !document.querySelector('.connecting-overlay')"));

    await type(0, "echo hello-$((6*7))\uE007");
    await output(0, /^hello-42$/m, "echo's output");

    // OSC 7 from the prompt hook: the tab's tooltip carries the folder.
    await type(0, `cd '${work}'\uE007`);
    await until("the reported folder", () => d.exec(`return document.querySelector('.ttab').title.endsWith(arguments[0])`, [work]));

    await type(0, "stty size\uE007");
    const [, rows1, cols1] = await output(0, /^(\d+) (\d+)$/m, "the first size");

    // Split right: a second shell in the same folder, and the first pane narrower.
    await d.exec("document.querySelector('.terminal-wrap .pane-toolbar button').click()");
    await until("the second pane", async () => (await panes()) === 2);
    await until("both sessions", () => d.exec("return !document.querySelector('.connecting-overlay')"));
    await type(1, "pwd\uE007");
    await output(1, new RegExp(`^${escapeRegExp(work)}$`, "m"), "the folder of the split");
    const [rows2, cols2] = await sizeWhen(0, (r, c) => c < Number(cols1) * 0.6, "the size after the split");
    assert.equal(rows2, Number(rows1));

    // Zoom in twice: fewer columns reach the shell; Ctrl+0 gives them back.
    await paneKey(0, { key: "=", ctrlKey: true });
    await paneKey(0, { key: "=", ctrlKey: true });
    await sizeWhen(0, (r, c) => c < cols2, "the size after zooming");
    await paneKey(0, { key: "0", ctrlKey: true });

    // Find: the match is selected, so copying it gives the query.
    await type(1, "echo needle-in-haystack\uE007");
    await output(1, /^needle-in-haystack$/m, "the needle");
    await paneKey(1, { key: "f", ctrlKey: true });
    await until("the find bar", () => d.exec("return document.activeElement === document.querySelector('.term-search input')"));
    const field = await d.http("POST", d.s("/element"), { using: "css selector", value: ".term-search input" });
    await d.http("POST", d.s(`/element/${Object.values(field)[0]}/value`), { text: "needle" });
    await sleep(200);
    await paneKey(1, { key: "C", ctrlKey: true, shiftKey: true });
    await until("the match on the clipboard", async () => (await d.invoke("clipboard:read_text", {})).ok === "needle");
    await d.exec("document.querySelector('.term-search input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");

    const shot = path.join(d.root, "terminal.png");
    fs.writeFileSync(shot, Buffer.from(await d.http("GET", d.s("/screenshot")), "base64"));
    if (process.env.QL_SHOT_OUT) fs.copyFileSync(shot, process.env.QL_SHOT_OUT);

    // exit closes its pane; the last one closes the tab.
    await type(1, "exit\uE007");
    await until("one pane left", async () => (await panes()) === 1);
    await type(0, "exit\uE007");
    await until("the welcome view again", () => d.exec("return !!document.querySelector('.welcome') && !document.querySelector('.terminal-wrap')"));
  });

  // Lines 1..last printed by seq in a new local pane, checked in the page as they arrive.
  async function flood(last) {
    await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
    await until("a pane", async () => (await panes()) === 1 && (await p.connected()));
    await d.exec(`window.__flood = { next: 1, bad: null, tail: '' };
      window.__floodOff = window.__QUORLANE__.listen('ssh-data', (ev) => {
        const f = window.__flood;
        const text = f.tail + (ev.bytes ? new TextDecoder('latin1').decode(ev.bytes) : atob(ev.b64));
        const lines = text.split('\\n');
        f.tail = lines.pop();
        for (const raw of lines) {
          // What a carriage return put at the start of the line counts (the shell's own codes before the first).
          const line = raw.replace(/\\r$/, '').split('\\r').pop();
          if (f.next === 1 && line !== '1') continue; // the echoed command before the output
          if (f.next > ${last}) break;
          if (line !== String(f.next) && f.bad === null) f.bad = { expected: f.next, got: line };
          f.next++;
        }
      });`);
    await type(0, `seq 1 ${last}\uE007`);
    await until("the last line", () => d.exec("return window.__flood.next > arguments[0] || window.__flood.bad !== null", [last]), 120000);
    const seen = await d.exec("window.__floodOff(); return window.__flood");
    assert.equal(seen.bad, null);
    await type(0, "exit\uE007");
    await until("the welcome view again", () => d.exec("return !document.querySelector('.terminal-wrap')"));
  }

  // More output than the program queues for the page at once (8 MiB): the shell is held back
  // while the page catches up, and every line arrives, in order.
  test("a flood of output larger than the event queue arrives whole and in order", async () => {
    await flood(2000000); // about 15 MB of lines
  });

  // Every event counted as waiting is released again: after a flood that a second window also
  // took part of and was closed during, nothing is left counted.
  test("a window closed during a flood leaves nothing counted as waiting", async () => {
    const main = await d.http("GET", d.s("/window"));
    assert.deepEqual(await d.invoke("open_sftp_window", { serverId: "closing" }), { ok: null });
    const handles = await until("the SFTP window", async () => {
      const h = await d.http("GET", d.s("/window/handles"));
      return h.length === 2 ? h : null;
    });
    const sftp = handles.find((h) => h !== main);
    await until("the SFTP page taking events", async () =>
      (await d.invoke("automation:queued_event_bytes", { window: "sftp-closing" })).ok?.ready === true);
    await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
    await until("a pane", async () => (await panes()) === 1 && (await p.connected()));
    const done = path.join(d.root, "closing-done");
    await type(0, `seq 1 1500000; touch '${done}'\uE007`);
    await sleep(300);
    await d.http("POST", d.s("/window"), { handle: sftp });
    // Destroyed after the script has returned: a window gone before the driver read the result
    // fails the call.
    await d.exec("setTimeout(() => window.__QUORLANE__.invoke('window:destroy'), 50)");
    await d.http("POST", d.s("/window"), { handle: main });
    await until("the SFTP window gone", async () => (await d.http("GET", d.s("/window/handles"))).length === 1);
    await until("the end of the shell's output", () => fs.existsSync(done), 120000);
    await until("nothing waiting", async () => (await d.invoke("automation:queued_event_bytes", {})).ok === 0, 20000);
    await type(0, "exit\uE007");
    await until("the welcome view again", () => d.exec("return !document.querySelector('.terminal-wrap')"));
  });

  // A window whose page hangs (here before it ever took an event) keeps its events, as it may come
  // back, without holding back the others.
  test("a window whose page hangs holds back no output", async () => {
    assert.deepEqual(await d.invoke("open_sftp_window", { serverId: "hung" }), { ok: null });
    const main = await d.http("GET", d.s("/window"));
    const handles = await until("the SFTP window", async () => {
      const h = await d.http("GET", d.s("/window/handles"));
      return h.length === 2 ? h : null;
    });
    await d.http("POST", d.s("/window"), { handle: handles.find((h) => h !== main) });
    await until("the SFTP page", () => d.exec("return !!window.__QUORLANE__"));
    await d.exec("setTimeout(() => { for (;;); }, 200)");
    await d.http("POST", d.s("/window"), { handle: main });
    await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
    await until("a pane", async () => (await panes()) === 1 && (await p.connected()));
    const done = path.join(d.root, "hung-done");
    await type(0, `seq 1 3000000; touch '${done}'\uE007`);
    await until("the end of the shell's output", () => fs.existsSync(done), 120000);
    await type(0, "exit\uE007");
    await until("the welcome view again", () => d.exec("return !document.querySelector('.terminal-wrap')"));
  });

  // Events go to every window; one whose page has died must not hold back the others. The driver
  // ends its session when any page dies, so the shell's own end tells that its output went through
  // (and this test comes last).
  test("a window whose page process died holds back no output", async () => {
    const webProcesses = () => spawnSync("pgrep", ["-P", String(d.programPid()), "-f", "WebKitWebProcess"], { encoding: "utf8" })
      .stdout.split("\n").filter(Boolean).map(Number);
    const before = webProcesses();
    assert.deepEqual(await d.invoke("open_sftp_window", { serverId: "gone" }), { ok: null });
    const [sftpPage] = await until("the SFTP window's page", () => {
      const added = webProcesses().filter((pid) => !before.includes(pid));
      return added.length === 1 ? added : null;
    });
    await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
    await until("a pane", async () => (await panes()) === 1 && (await p.connected()));
    const done = path.join(d.root, "flood-done");
    const program = d.programPid();
    await type(0, `seq 1 3000000; touch '${done}'\uE007`);
    process.kill(sftpPage, "SIGKILL");
    await until("the end of the shell's output", () => fs.existsSync(done) || !fs.existsSync(`/proc/${program}`), 120000);
    assert.ok(fs.existsSync(done), "the program ended before the shell's output did");
  });
});
