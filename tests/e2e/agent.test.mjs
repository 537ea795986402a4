// Agent-state detection in the real program under Xvfb: a local shell runs a script that prints
// a working spinner and then an approval prompt; the pane turns "waiting", the window icon gets
// the badge, the quick-reply bar answers with one CR, the webhook reaches a loopback server, and
// the answered question does not come back.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "./lib/desktop_harness.mjs";
import { Panes, reloadPage, until } from "./lib/panes.mjs";

// Frames as an agent redraws them, then the spinner line cleared and the question printed while
// the frames' working cue is still among the detector's last 2,000 characters. The answer is read
// raw: its first byte, then whatever arrives within two seconds. After it the agent prints plain
// lines for a few seconds with the answered question still in the buffer.
const AGENT_SCRIPT = String.raw`#!/bin/sh
out="$1"
for f in 1 2 3 4 5 6 7 8; do printf '\r\342\234\273 Pondering\342\200\246 (%ss \302\267 esc to interrupt)' "$f"; sleep 0.25; done
printf '\r\033[2K'
touch "$out.released"
printf 'Do you want to proceed?\r\n\342\235\257 1. Yes\r\n  2. No\r\n'
stty raw -echo
dd bs=1 count=1 of="$out.first" 2>/dev/null
timeout 2 cat > "$out.rest"
stty sane
i=0; while [ $i -lt 6 ]; do printf 'Edited line %s\r\n' "$i"; sleep 1; i=$((i+1)); done
touch "$out.done"
printf 'answered\r\n'
`;

describe("agent state", { timeout: 180000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);
  const hooks = [];
  let hookServer;
  let hookPort;
  let script;
  let answer;

  before(async () => {
    hookServer = http.createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        hooks.push({ method: req.method, url: req.url, type: req.headers["content-type"], body });
        res.end("ok");
      });
    });
    await new Promise((r) => hookServer.listen(0, "127.0.0.1", r));
    hookPort = hookServer.address().port;

    d.makeProfile();
    const config = path.join(d.dirs.XDG_CONFIG_HOME, "Quorlane");
    fs.mkdirSync(config, { recursive: true });
    fs.writeFileSync(path.join(config, "servers.toml"), `version = 1

[settings]
agentDetect = true
quickApprove = true
notifyEnabled = true
notifyAgentsOnly = true
webhookUrl = "http://127.0.0.1:${hookPort}/hook"
webhookDelayMin = 0
webhookRepeatMin = 0
restoreSessions = false
`);
    script = path.join(d.root, "agent.sh");
    fs.writeFileSync(script, AGENT_SCRIPT, { mode: 0o755 });
    answer = path.join(d.root, "answer");
    await d.start();
    await d.newSession([]);
    await until("the page's host interface", () => d.exec("return !!window.__QUORLANE__"));
    // In English, so the webhook line can be compared with the Part's text.
    await reloadPage(d, "localStorage.setItem('quorlane.locale', 'en')");
    await until("the welcome view", () => d.exec("return !!document.querySelector('.welcome')"));
  });

  after(async () => {
    await d.stop();
    await new Promise((r) => hookServer.close(r));
  });

  // The WM_HINTS of the main window: the badge sets the urgency hint.
  const urgent = () => {
    const line = spawnSync("xwininfo", ["-root", "-tree"], { env: d.env, encoding: "utf8" }).stdout
      .split("\n").find((l) => /"[^"]*Quorlane"/.test(l));
    const win = line.trim().split(/\s+/)[0];
    return /urgency/i.test(spawnSync("xprop", ["-id", win, "WM_HINTS"], { env: d.env, encoding: "utf8" }).stdout);
  };
  const paneState = () => d.exec(`const dot = document.querySelector('.ttab .dot');
    return { dot: dot && dot.className, bar: !!document.querySelector('.approve-bar'),
      badge: document.querySelector('.status-badge') && document.querySelector('.status-badge').className };`);

  test("a spinner, then a prompt: waiting, the badge, one CR from the quick-reply bar, the webhook", async () => {
    await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
    await until("a connected pane", async () => (await p.count()) === 1 && (await p.connected()));
    assert.equal(urgent(), false);

    await p.type(0, `${script} '${answer}'\uE007`);
    // While the spinner runs the pane works; the question after it waits.
    await until("working", async () => (await paneState()).dot?.includes("agent-working"));
    while (!fs.existsSync(`${answer}.released`)) {
      const s = await paneState();
      assert.ok(!s.bar && !s.dot?.includes("agent-waiting"), "waiting while the agent still works");
      await sleep(100);
    }

    const waiting = await until("waiting", async () => {
      const s = await paneState();
      return s.dot?.includes("agent-waiting") && s.bar ? s : null;
    }, 20000);
    assert.equal(waiting.badge, "status-badge agent-waiting");
    assert.equal(await d.exec("return document.querySelector('.agent-chip em.chip-wait').textContent"), "1");
    await until("the urgency hint on the window icon", () => urgent());

    // The webhook goes out only while the main window is in the background: another window takes the focus.
    const title = await d.exec("return document.querySelector('.status-title').textContent");
    const main = await d.http("GET", d.s("/window"));
    assert.equal(await d.exec("return document.hasFocus()"), true);
    assert.deepEqual(await d.invoke("open_sftp_window", { serverId: "elsewhere" }), { ok: null });
    await until("the main window in the background", () => d.exec("return !document.hasFocus()"));
    const line = `[Quorlane] ${title} \u2014 Waiting for input`;
    const hook = await until("the webhook request", () => hooks[0], 25000);
    assert.equal(hook.method, "POST");
    assert.equal(hook.url, "/hook");
    assert.match(hook.type, /^application\/json/);
    assert.deepEqual(JSON.parse(hook.body), { content: line, text: line, message: line });
    assert.equal((await d.http("GET", d.s("/window/handles"))).length, 2);
    await d.http("POST", d.s("/window"), { handle: main });

    // Enter on the bar: the bar goes at once and the script reads exactly one CR.
    await d.exec(`[...document.querySelectorAll('.approve-bar button')].find((b) => b.textContent === 'Enter').click()`);
    assert.equal((await paneState()).bar, false);
    await until("the answer", () => fs.existsSync(`${answer}.rest`) && fs.existsSync(`${answer}.first`), 15000);
    assert.deepEqual([...fs.readFileSync(`${answer}.first`)], [0x0d]);
    assert.deepEqual([...fs.readFileSync(`${answer}.rest`)], []);
    // The answered question stays in the buffer under the agent's later lines, and waits no more.
    while (!fs.existsSync(`${answer}.done`)) {
      const s = await paneState();
      assert.ok(!s.bar && !s.dot?.includes("agent-waiting"), "the answered question came back");
      await sleep(100);
    }
    await until("the end of the script", async () => (await p.text(0)).includes("answered"));
    await until("the badge cleared", () => !urgent());
  });
});
