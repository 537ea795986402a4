// An agent's questions and its end in the real program under Xvfb, in a local pane and in an SSH
// pane on a loopback OpenSSH server. A script of the tests' own plays the agent, one step at a time
// as the test lets it go on: it works, asks a y/n question, works again, ends its task with a
// numbered summary and an input box, works once more and falls silent, and exits to the shell.
// The quick-reply bar's coming and going leaves the size `stty size` reports in the pane as it
// was, its y answers the question, and only the agent that fell silent while working notifies
// "stalled". The page's clock is the test's: silences of minutes pass at once, and nothing counts
// on how fast the machine is.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { Desktop } from "./lib/desktop_harness.mjs";
import { Panes, reloadPage, until } from "./lib/panes.mjs";
import { Sshd } from "./lib/sshd.mjs";

// Steps wait for a line on "$out.go"; the terminal's size is written to "$out.<name>" for each name
// on "$out.probe" (by a reader of its own, so it answers while the agent waits for its answer). A
// FIFO opened again while the test's write end is still open reads an end without a line: only a
// line counts.
const AGENT_SCRIPT = String.raw`#!/bin/sh
out="$1"
echo $$ > "$out.pids"
( while :; do
    read name < "$out.probe" || continue
    [ "$name" = end ] && break
    stty size < /dev/tty > "$out.$name.part" && mv "$out.$name.part" "$out.$name"
  done ) &
echo $! >> "$out.pids"
step() { until read line < "$out.go"; do :; done; }
frame() { printf '\r\033[2K\342\234\273 Pondering\342\200\246 (%ss \302\267 \342\206\221 1.2k tokens \302\267 esc to interrupt)' "$1"; }
step
frame 1
step
printf '\r\033[2KApply the edit to 3 files? (y/n) '
read answer
printf '%s\n' "$answer" > "$out.answer"
frame 2
step
printf '\r\033[2K\342\217\272 Done. Two changes:\r\n\r\n'
printf '  1. Now the tokenizer accepts a trailing comma.\r\n  2. Allowed empty input in parseArgs.\r\n\r\n'
printf '\342\225\255\342\224\200\342\224\200\342\224\200\342\224\200\342\225\256\r\n\342\224\202 >  \342\224\202\r\n\342\225\260\342\224\200\342\224\200\342\224\200\342\224\200\342\225\257\r\n'
step
frame 3
step
echo end > "$out.probe"
printf '\r\033[2Kbye\r\n'
`;

const STALLED = "Stalled (2min+ silent)";
const WAITING = "Waiting for input";

describe("an agent's questions and its end", { timeout: 300000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);
  const sshd = new Sshd();
  let script;
  let monitor;
  let busLog = "";

  before(async () => {
    await sshd.start();
    d.makeProfile();
    d.writeServers(`version = 1

${sshd.serverToml("e2e-loopback", "loopback")}
[settings]
agentDetect = true
quickApprove = true
notifyEnabled = true
notifyAgentsOnly = true
restoreSessions = false
`);
    script = path.join(d.root, "agent.sh");
    fs.writeFileSync(script, AGENT_SCRIPT, { mode: 0o755 });
    await d.start();
    // Every notification the program asks the desktop for, as the session bus carries it.
    monitor = d.track(spawn("dbus-monitor", ["--address", d.env.DBUS_SESSION_BUS_ADDRESS,
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"], { stdio: ["ignore", "pipe", "ignore"] }));
    monitor.stdout.on("data", (c) => { busLog += c; });
    await d.newSession([]);
    await until("the page's host interface", () => d.exec("return !!window.__QUORLANE__"));
    // In English, so the notifications can be compared with their texts.
    await reloadPage(d, "localStorage.setItem('quorlane.locale', 'en')");
    await until("the welcome view", () => d.exec("return !!document.querySelector('.welcome')"));
  });

  const agents = [];
  after(async () => {
    // The agents of a run that failed midway, before their files go.
    for (const out of agents) {
      const pids = fs.existsSync(`${out}.pids`) ? fs.readFileSync(`${out}.pids`, "utf8").split("\n").filter(Boolean) : [];
      for (const pid of pids) try { process.kill(Number(pid), "SIGTERM"); } catch { /* ended */ }
    }
    await d.stop();
    await sshd.dispose();
  });

  // The notifications so far, as {title, body}: the Notify calls' third and fourth strings.
  const notes = () => busLog.split(/^method call /m).slice(1).map((call) => {
    const strings = [...call.matchAll(/^\s+string "(.*)"$/gm)].map((m) => m[1]);
    return { title: strings[2], body: strings[3] };
  });

  // The active pane as the page shows it: its badge, the bar and its buttons, its room, its size.
  const shown = () => d.execAsync(`const done = arguments[0];
    // Two frames: a size change the bar caused has been fitted by then.
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const wrap = [...document.querySelectorAll('.terminal-wrap')].find((w) => w.offsetHeight > 0);
      const bar = wrap && wrap.querySelector('.approve-bar');
      const text = (css) => document.querySelector(css)?.textContent ?? null;
      done({
        badge: document.querySelector('.status-badge')?.className.replace('status-badge ', '') ?? null,
        bar: bar ? [...bar.querySelectorAll('button')].map((b) => b.textContent) : null,
        room: !!(wrap && wrap.querySelector('.approve-room')),
        size: text('.status-size'),
        rows: wrap ? [...wrap.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent).join('\\n') : '',
      });
    }));`);

  // Waits until `ok` holds for the active pane's state; names the last state seen when it does not.
  async function when(what, ok, ms = 40000) {
    let last;
    try {
      return await until(what, async () => { last = await shown(); return ok(last) && last; }, ms);
    } catch (e) {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    }
  }

  // The page's clock stands still until the test moves it on.
  const holdClock = () => d.exec(`if (!window.__clock) {
      const real = Date.now.bind(Date);
      window.__clock = { at: real() };
      Date.now = () => window.__clock.at;
    }`);
  const clockOn = (ms) => d.exec("window.__clock.at += arguments[0]", [ms]);

  // Starts the agent in the pane (typed while the window has the focus); its files' prefix.
  async function startAgent(pane, name) {
    const out = path.join(d.root, name);
    for (const f of ["go", "probe"]) assert.equal(spawnSync("mkfifo", [`${out}.${f}`]).status, 0);
    agents.push(out);
    await p.type(pane, `${script} '${out}'\uE007`);
    return out;
  }

  // A line to the agent once it reads: opened without waiting, which fails while no one reads.
  const tell = (fifo, line) => until(`a reader of ${path.basename(fifo)}`, () => {
    let fd;
    try {
      fd = fs.openSync(fifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    } catch (e) {
      if (e.code === "ENXIO") return false;
      throw e;
    }
    try { fs.writeSync(fd, `${line}\n`); } finally { fs.closeSync(fd); }
    return true;
  }, 40000, 50);
  const step = (out) => tell(`${out}.go`, "");
  // "rows cols" as the pane's terminal reports it now.
  async function stty(out, name) {
    fs.rmSync(`${out}.${name}`, { force: true });
    await tell(`${out}.probe`, name);
    return until(`stty size (${name})`, () => fs.existsSync(`${out}.${name}`) && fs.readFileSync(`${out}.${name}`, "utf8").trim());
  }
  const asStatus = (size) => size.split(" ").reverse().join("\u00d7");

  // The whole run of the agent in the active pane, the other pane idle meanwhile.
  async function agentRun(out) {
    const before = notes();
    const count = (title) => notes().filter((n) => n.title === title).length - before.filter((n) => n.title === title).length;

    // Working: the bar's room is taken at the first cue. Its size settles once the pty has it.
    await step(out);
    await when("working, with the bar's room", (s) => s.badge === "agent-working" && s.room);
    let sizeBefore;
    await until("the pty's size as the page's", async () => {
      sizeBefore = await stty(out, "before");
      return asStatus(sizeBefore) === (await shown()).size;
    });

    // The question: the bar offers y and n, the size stays; y answers it.
    await step(out);
    const asking = await when("the bar on the question", (s) => s.bar);
    assert.equal(asking.badge, "agent-waiting");
    assert.deepEqual(asking.bar, ["y", "n", "Enter", "Esc"]);
    assert.equal(asking.size, asStatus(sizeBefore));
    assert.equal(await stty(out, "during"), sizeBefore);
    await until("the waiting notification", () => count(WAITING) === 1);
    await d.exec(`[...document.querySelectorAll('.approve-bar button')].find((b) => b.textContent === 'y').click()`);
    await until("the answer", () => fs.existsSync(`${out}.answer`) && fs.readFileSync(`${out}.answer`, "utf8"));
    assert.equal(fs.readFileSync(`${out}.answer`, "utf8"), "y\n");
    const answered = await shown();
    assert.equal(answered.bar, null);
    assert.equal(answered.size, asStatus(sizeBefore));
    assert.equal(await stty(out, "after"), sizeBefore);

    // Its summary and input box after working, then silence: finished, neither waiting nor stalled.
    // The summary comes in output of its own, after the frame was shown.
    await when("working again", (s) => s.badge === "agent-working" && s.rows.includes("Pondering\u2026 (2s"));
    await step(out);
    const summary = await when("the summary", (s) => s.rows.includes("2. Allowed empty input"));
    assert.equal(summary.badge, "agent-working");
    assert.equal(summary.bar, null);
    await clockOn(3 * 60000);
    const quiet = await when("a state after three minutes' silence", (s) => s.badge !== "agent-working");
    assert.equal(quiet.badge, "connected", quiet.rows);

    // Working again, then silent mid-frame: stalled, and notified as such.
    await step(out);
    await when("working once more", (s) => s.badge === "agent-working");
    await clockOn(3 * 60000);
    await when("stalled", (s) => s.badge === "agent-stalled");
    await until("the stalled notification", () => count(STALLED) === 1);
    // The one after the summary would have come before it: none did, nor a second question.
    assert.equal(count(STALLED), 1);
    assert.equal(count(WAITING), 1);

    // Back at the shell (its prompt on the row after the agent's last line): idle however long it
    // stays silent, its last working cue still among the detector's last characters.
    await step(out);
    await when("the shell's prompt", (s) => /bye[^\n]*\n[^\n]*\S/.test(s.rows));
    await clockOn(3 * 60000);
    await when("idle at the shell after three minutes", (s) => s.badge === "connected");
    assert.ok((await shown()).room);
  }

  test("in a local pane and in an SSH pane", async () => {
    // The welcome view's S, pressed again while it is still shown (its keys may not listen yet).
    await until("a local pane", async () => {
      if ((await p.count()) > 0) return true;
      await d.exec("if (document.querySelector('.welcome')) window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
      return false;
    }, 60000, 1000);
    await until("the local pane connected", () => p.connected(), 60000);
    assert.equal(await p.count(), 1);
    await when("the local shell's prompt", (s) => /[$#] *$/m.test(s.rows));
    const local = await startAgent(0, "local");
    await d.http("POST", d.s(`/element/${Object.values(await d.http("POST", d.s("/element"), { using: "css selector", value: '.server-list .srow[data-reorder-id="e2e-loopback"]' }))[0]}/click`), {});
    await until("an SSH pane", async () => (await p.count()) === 2 && (await p.connected()), 60000);
    await when("the remote shell's prompt", (s) => /[$#] *$/m.test(s.rows));
    const remote = await startAgent(1, "remote");

    // Notifications go out while the main window is in the background: another window takes the focus.
    const main = await d.http("GET", d.s("/window"));
    assert.deepEqual(await d.invoke("open_sftp_window", { serverId: "elsewhere" }), { ok: null });
    await until("the main window in the background", () => d.exec("return !document.hasFocus()"));
    await d.http("POST", d.s("/window"), { handle: main });
    await holdClock();

    await agentRun(remote);
    await p.key(1, { key: "1", ctrlKey: true, code: "Digit1" });
    await until("the local tab shown", () => d.exec("return document.querySelectorAll('.terminal-wrap')[0].offsetHeight > 0"));
    await agentRun(local);
  });
});
