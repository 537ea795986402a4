// The event queues of the real program under Xvfb, with SSH sessions flooding a loopback OpenSSH
// server's output: a main window whose page hangs keeps no more than its bound, an SFTP window
// never queues terminal output, and keystrokes and new connections answer meanwhile.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "./lib/desktop_harness.mjs";
import { openMainWindow, until } from "./lib/panes.mjs";
import { Sshd } from "./lib/sshd.mjs";

const MiB = 1024 * 1024;
const BOUND = 8 * MiB; // a window's queue (docs/host-interface.md)
const SLACK = 512 * 1024; // one read of each pump that was waiting for room
const FLOODS = 6; // more than the runtime's threads (at most 4)
const SERVER = "e2e-queue";

describe("event queues", { timeout: 240000 }, () => {
  const d = new Desktop();
  const sshd = new Sshd();
  let go;

  before(async () => {
    await sshd.start();
    d.makeProfile();
    go = path.join(d.root, "go");
    d.writeServers(`version = 1\n\n${sshd.serverToml(SERVER, "loopback")}`);
    await d.start();
    await openMainWindow(d);
  });

  after(async () => {
    await d.stop();
    await sshd.dispose();
  });

  const params = (startup) => ({ host: "127.0.0.1", port: sshd.port, user: sshd.user, auth: "key", keyPath: sshd.clientKey, startup });
  const queue = (window) => d.invoke("automation:queued_event_bytes", { window }).then((r) => r.ok);

  test("a hung main window keeps its bound, an SFTP window queues no output, SSH answers meanwhile", async () => {
    const main = await d.http("GET", d.s("/window"));
    assert.deepEqual(await d.invoke("open_sftp_window", { serverId: SERVER }), { ok: null });
    const sftp = await until("the SFTP window", async () => {
      const h = await d.http("GET", d.s("/window/handles"));
      return h.length === 2 ? h.find((x) => x !== main) : null;
    });
    const sftpLabel = `sftp-${SERVER}`;

    // Sessions without panes, whose shells flood once the main page hangs.
    const ids = [];
    for (let i = 0; i < FLOODS; i++) {
      const r = await d.invoke("ssh_connect", { params: params(`while [ ! -e '${go}' ]; do sleep 0.1; done; yes 0123456789abcdef`) });
      assert.ok(r.ok, JSON.stringify(r));
      ids.push(r.ok);
    }
    await d.exec("setTimeout(() => { const end = Date.now() + 30000; while (Date.now() < end); }, 100)");
    await sleep(300);
    fs.writeFileSync(go, "");

    await d.http("POST", d.s("/window"), { handle: sftp });
    await until("the SFTP page", () => d.exec("return !!document.querySelector('.sftp-window')"));
    await until("a full main window", async () => (await queue("main")).queued >= BOUND, 20000, 20);

    // While the main page still counts as taking its events, every pump waits for it.
    const typed = await d.invoke("ssh_send", { sessionId: ids[0], b64: Buffer.from("\x03").toString("base64") });
    assert.deepEqual(typed, { ok: null });
    const another = await d.invoke("ssh_connect", { params: params("") });
    assert.ok(another.ok, JSON.stringify(another));
    ids.push(another.ok);

    // Through the hold and past the point where the main page counts as stalled.
    // On a loaded machine the hold may end within the loop: a stall seen once is enough.
    let worst = 0, worstTotal = 0, last, stalled = false;
    const end = Date.now() + 9000;
    while (Date.now() < end) {
      last = await queue("main");
      stalled ||= last.stalled;
      worst = Math.max(worst, last.queued);
      worstTotal = Math.max(worstTotal, (await d.invoke("automation:queued_event_bytes", {})).ok);
      await sleep(100);
    }
    assert.ok(stalled, JSON.stringify(last));
    assert.ok(last.droppedEvents > 0, JSON.stringify(last));
    assert.ok(worst <= BOUND + ids.length * SLACK, `main window: ${(worst / MiB).toFixed(1)} MiB waiting`);
    // All of it: the main window's queue, and the text on its way to the windows, which has a
    // bound of its own that the pumps wait for even when no page holds them back.
    assert.ok(worstTotal <= 2 * (BOUND + ids.length * SLACK) + 64 * 1024, `all windows: ${(worstTotal / MiB).toFixed(1)} MiB waiting`);
    const other = await queue(sftpLabel);
    assert.equal(other.droppedEvents, 0, "the SFTP page never listens to terminal output");
    assert.ok(other.queued < 64 * 1024, JSON.stringify(other));

    // Ending the floods answers too; the main page, back again, takes what it kept.
    for (const id of ids) assert.deepEqual(await d.invoke("ssh_disconnect", { sessionId: id }), { ok: null });
    await d.http("POST", d.s("/window"), { handle: main });
    await until("the main page back", () => d.exec("return true"), 45000);
    await until("nothing waiting", async () => (await d.invoke("automation:queued_event_bytes", {})).ok === 0, 30000);
  });
});
