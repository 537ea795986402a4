// SSH panes in the real program under Xvfb against a loopback OpenSSH server: a pinned server opens
// at start-up, a dropped connection reconnects with growing waits while the server is away, and a
// changed host key asks before the new key is trusted.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { Desktop } from "./lib/desktop_harness.mjs";
import { Panes, openMainWindow, until } from "./lib/panes.mjs";
import { Sshd } from "./lib/sshd.mjs";

describe("SSH panes", { timeout: 240000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);
  const sshd = new Sshd();
  let knownHosts;
  const hostLines = () => fs.readFileSync(knownHosts, "utf8").split("\n").filter(Boolean);

  before(async () => {
    await sshd.start();
    d.makeProfile();
    knownHosts = path.join(d.dirs.XDG_CONFIG_HOME, "Quorlane", "known_hosts");
    d.writeServers(`version = 1

${sshd.serverToml("e2e-loopback", "loopback")}
[settings]
pinnedServers = ["e2e-loopback"]
autoReconnect = true
`);
    await d.start();
    await openMainWindow(d);
  });

  after(async () => {
    await d.stop();
    await sshd.dispose();
  });

  // Each change of the reconnect pill's text from what it shows now (no pill: ""), with its number.
  const watchAttempts = () => d.exec(`window.__attempts = [];
    const pillText = () => document.querySelector('.retry-pill')?.textContent ?? '';
    let last = pillText();
    window.__attemptsObserver?.disconnect();
    window.__attemptsObserver = new MutationObserver(() => {
      const text = pillText();
      if (text === last) return;
      last = text;
      const n = /\\d+/.exec(text);
      window.__attempts.push(n ? Number(n[0]) : null);
    });
    window.__attemptsObserver.observe(document.body, { subtree: true, childList: true, characterData: true });`);
  const attempts = () => d.exec("return window.__attempts");

  // The page's clock for the reconnect loop's waits, held by the test: each wait the loop sets is
  // recorded with its length and runs only when the test lets it go; every other timer is the
  // page's own. So the order and the lengths are checked exactly, whatever the machine's speed.
  const holdReconnectWaits = () => d.exec(`window.__waits = [];
    if (!window.__realTimers) window.__realTimers = { set: window.setTimeout, clear: window.clearTimeout };
    const real = window.__realTimers;
    window.setTimeout = function (fn, ms, ...rest) {
      if (typeof fn !== 'function' || !String(fn).includes('reconnectAttempt')) return real.set.call(window, fn, ms, ...rest);
      const wait = { ms, done: false, handle: real.set.call(window, () => {}, 2147483647) };
      wait.run = () => {
        if (wait.done) return;
        wait.done = true;
        real.clear.call(window, wait.handle);
        fn(...rest);
      };
      window.__waits.push(wait);
      return wait.handle;
    };
    window.clearTimeout = function (handle) {
      for (const w of window.__waits) if (w.handle === handle) w.done = true;
      return real.clear.call(window, handle);
    };`);
  const pageClock = () => d.exec(`if (window.__realTimers) {
    window.setTimeout = window.__realTimers.set;
    window.clearTimeout = window.__realTimers.clear;
  }`);
  const waits = () => d.exec("return window.__waits.map((w) => w.ms)");
  // Waits until the loop has set its `n`-th wait (the attempt before it failed), then ends that wait.
  async function endWait(n) {
    await until(`wait ${n}`, async () => (await waits()).length >= n, 30000);
    await d.exec("window.__waits[arguments[0]].run()", [n - 1]);
  }

  // A fresh marker each time, so an old line in the buffer never answers.
  let marks = 0;
  async function roundTrip(what) {
    const m = `mark${++marks}`;
    await p.type(0, `echo ${m}-$((6*7)) "$SSH_CONNECTION"\uE007`);
    const [, port] = await p.output(0, new RegExp(`^${m}-42 127\\.0\\.0\\.1 \\d+ 127\\.0\\.0\\.1 (\\d+)$`), what);
    assert.equal(Number(port), sshd.port);
  }

  test("a pinned server connects, and a dropped connection comes back with growing waits", async () => {
    await until("the SSH pane", async () => (await p.count()) === 1 && (await p.connected()), 20000);
    await roundTrip("the remote shell's output");
    // The first key was learned.
    assert.deepEqual(hostLines(), [`127.0.0.1:${sshd.port}:ssh-ed25519 ${sshd.hostKeyFingerprint()}`]);

    // The server side of the session is killed while the server still runs: the first attempt connects.
    await watchAttempts();
    assert.equal(await sshd.killConnections(), 1);
    await until("the reconnect", async () => (await attempts()).length > 0 && (await p.connected()), 20000);
    assert.deepEqual(await attempts(), [1, null]);
    await roundTrip("output after the reconnect");

    // The server goes away with the session: each failed attempt is followed by a longer wait
    // (2 s, 4 s, 8 s), and the attempt after the server is back connects.
    await holdReconnectWaits();
    try {
      await watchAttempts();
      assert.equal(await sshd.crash(), 1);
      await endWait(1);
      await endWait(2);
      await until("wait 3", async () => (await waits()).length === 3, 30000);
      assert.deepEqual(await attempts(), [1, 2, 3]);
      await sshd.start();
      await endWait(3);
      await until("the reconnect", async () => (await p.connected()), 30000);
      assert.deepEqual(await attempts(), [1, 2, 3, 4, null]);
      assert.deepEqual(await waits(), [2000, 4000, 8000]);
    } finally {
      await pageClock();
    }
    await roundTrip("output after the server came back");
  });

  test("a changed host key asks; Cancel leaves the pane closed, trusting the new key reconnects", async () => {
    const oldKey = sshd.hostKeyFingerprint();
    const session = sshd.connectionPids();
    await sshd.changeHostKey();
    const newKey = sshd.hostKeyFingerprint();
    assert.equal(await sshd.killConnections(session), 1);

    // Reconnecting meets the new key: no further attempts, a question naming the host.
    const question = await until("the changed-key question", async () => (await d.invoke("automation:answer_dialog", { ok: false })).ok, 20000);
    assert.match(question, /127\.0\.0\.1/);
    await until("the closed pane", () => d.exec("return !!document.querySelector('.reconnect-overlay') && !document.querySelector('.retry-pill')"));
    assert.match(await d.exec("return document.querySelector('.reconnect-err').textContent"), /host key changed/);
    assert.deepEqual(hostLines(), [`127.0.0.1:${sshd.port}:ssh-ed25519 ${oldKey}`]);

    // Reconnect asks again; trusting the key forgets the old one and connects.
    await d.exec("document.querySelector('.reconnect-overlay button').click()");
    await until("the question again", async () => (await d.invoke("automation:answer_dialog", { ok: true })).ok, 20000);
    await until("the reconnect", () => p.connected(), 20000);
    await roundTrip("output with the new key");
    assert.deepEqual(hostLines(), [`127.0.0.1:${sshd.port}:ssh-ed25519 ${newKey}`]);
  });
});

describe("an SSH pane whose server stops answering", { timeout: 180000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);
  const sshd = new Sshd();

  before(async () => {
    await sshd.start();
    d.makeProfile();
    d.writeServers(`version = 1

${sshd.serverToml("e2e-loopback", "loopback")}
[settings]
pinnedServers = ["e2e-loopback"]
`);
    await d.start();
    // Keepalives every 4 s instead of every 30: the status line comes after two intervals, the
    // connection would end after four.
    await openMainWindow(d, ["--limit", "ssh_keepalive=4000"]);
  });

  after(async () => {
    sshd.signalConnections("SIGCONT");
    await d.stop();
    await sshd.dispose();
  });

  test("says so after a keepalive goes unanswered, keeps the keys typed meanwhile and sends them when it answers", async () => {
    await until("the SSH pane", async () => (await p.count()) === 1 && (await p.connected()), 20000);
    await p.type(0, "echo ready-$((6*7))\uE007");
    await p.output(0, /^ready-42$/, "the remote shell's output");

    assert.ok(sshd.signalConnections("SIGSTOP") > 0);
    // The pane's language is the program's first one, Korean.
    await p.output(0, /^\[서버가 응답하지 않습니다 — 지금 입력한 키는 응답하면 전송됩니다\]$/, "the status line", 30000);
    await p.type(0, "echo held-$((6*7))\uE007");
    sshd.signalConnections("SIGCONT");
    const text = await until("the keys' output", async () => {
      const t = await p.text(0);
      return /^held-42$/m.test(t) && t;
    }, 30000);
    const lines = text.split(/\r?\n/);
    const silent = lines.findIndex((l) => l.startsWith("[서버가 응답하지 않습니다"));
    const back = lines.findIndex((l) => l === "[서버가 다시 응답합니다]");
    const held = lines.findIndex((l) => l === "held-42");
    assert.ok(silent >= 0 && back > silent && held > silent, `order: ${silent} ${back} ${held}`);
    assert.ok(await p.connected());
  });
});

