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

  // Each change of the reconnect pill's text, with the page's clock.
  const watchAttempts = () => d.exec(`window.__attempts = [];
    let last = null;
    window.__attemptsObserver?.disconnect();
    window.__attemptsObserver = new MutationObserver(() => {
      const pill = document.querySelector('.retry-pill');
      const text = pill ? pill.textContent : '';
      if (text === last) return;
      last = text;
      const n = /\\d+/.exec(text);
      window.__attempts.push({ n: n ? Number(n[0]) : null, t: performance.now() });
    });
    window.__attemptsObserver.observe(document.body, { subtree: true, childList: true, characterData: true });`);
  const attempts = () => d.exec("return window.__attempts");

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
    assert.deepEqual((await attempts()).map((a) => a.n), [1, null]);
    await roundTrip("output after the reconnect");

    // The server goes away with the session: attempts follow 2 s, then 4 s apart, and the attempt
    // after the server is back (8 s after the third) connects.
    await watchAttempts();
    assert.equal(await sshd.crash(), 1);
    await until("the third attempt", async () => (await attempts()).some((a) => a.n === 3), 30000);
    await sshd.start();
    await until("the reconnect", async () => (await p.connected()), 30000);
    const seen = await attempts();
    assert.deepEqual(seen.map((a) => a.n), [1, 2, 3, 4, null]);
    const gaps = seen.slice(1).map((a, i) => (a.t - seen[i].t) / 1000);
    assert.ok(gaps[0] >= 1.5 && gaps[0] < 4, `wait after the first attempt: ${gaps[0]} s`);
    assert.ok(gaps[1] >= 3.5 && gaps[1] < 7, `wait after the second attempt: ${gaps[1]} s`);
    assert.ok(gaps[2] >= 7.5 && gaps[2] < 12, `wait after the third attempt: ${gaps[2]} s`);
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

