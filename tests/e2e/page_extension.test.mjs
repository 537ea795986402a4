// How a session's output reaches the page: through the page extension as bytes, byte for byte
// whatever they are, in buffers the page hands back and the next batches reuse, and, for a program
// without the extension beside it, as script text.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

import { Desktop, binary } from "./lib/desktop_harness.mjs";
import { Panes, startWithLocalPane, until } from "./lib/panes.mjs";

// Random bytes (every value, most of them no UTF-8) printed through a raw pty between two markers;
// the page's own listener collects what arrives, and the part between the markers must be the file.
async function roundTrip(program) {
  const d = new Desktop({ program });
  const p = new Panes(d);
  try {
    d.makeProfile();
    const data = crypto.randomBytes(600 * 1024);
    const file = path.join(d.dirs.HOME, "random.bin");
    fs.writeFileSync(file, data);
    await startWithLocalPane(d, p);
    // Copied, then handed back: with the pane's own, the later batches land in reused buffers.
    await d.exec(`window.__rx = []; window.__QUORLANE__.listen('ssh-data', (e) => {
      window.__rx.push(e.bytes ? e.bytes.slice() : Uint8Array.fromBase64(e.b64));
      e.release?.();
    });`);
    // Each marker is printed from two halves, so that the echo of the command line holds neither.
    const half = () => crypto.randomBytes(4).toString("hex");
    const [b1, b2, e1, e2] = [half(), half(), half(), half()];
    const begin = b1 + b2, end = e1 + e2;
    await p.type(0, `stty raw -echo; printf %s%s ${b1} ${b2}; cat '${file}'; printf %s%s ${e1} ${e2}; stty sane\uE007`);
    const got = Buffer.from(await until("the end marker", () => d.exec(`const [end] = arguments;
      const all = new Uint8Array(window.__rx.reduce((n, c) => n + c.length, 0));
      let at = 0;
      for (const c of window.__rx) { all.set(c, at); at += c.length; }
      const text = new TextDecoder('latin1').decode(all);
      return text.includes(end) ? all.toBase64() : null;`, [end]), 60000), "base64");
    const from = got.indexOf(begin) + begin.length;
    const to = got.indexOf(end, from);
    assert.ok(from >= begin.length && to > from, "both markers arrived");
    assert.ok(got.subarray(from, to).equals(data), `the ${data.length} bytes arrived unchanged (got ${to - from})`);
    return (await d.invoke("automation:queued_event_bytes", { window: "main" })).ok.pageExtension;
  } finally {
    await d.stop();
  }
}

describe("output to the page", { timeout: 180000 }, () => {
  test("goes as bytes through the page extension, byte for byte", async () => {
    assert.equal(await roundTrip(binary), true);
  });

  // The bridge's buffers in the page itself: a batch's buffer comes back only once every handler
  // that got one of its events has released it, once; a handler that never does keeps it out.
  test("a batch's buffer is reused only once every handler that got its bytes is done", async () => {
    const d = new Desktop();
    const p = new Panes(d);
    try {
      d.makeProfile();
      await startWithLocalPane(d, p);
      const seen = await d.exec(`
        const take = window.__QUORLANE_TAKE_BUFFER__, deliver = window.__QUORLANE_DELIVER_BYTES__;
        const got = { a: [], b: [], c: [] };
        window.__QUORLANE__.listen('buffer-test', (e) => got.a.push(e));
        window.__QUORLANE__.listen('buffer-test', (e) => got.b.push(e));
        window.__QUORLANE__.listen('buffer-test-alone', (e) => got.c.push(e));
        window.__QUORLANE__.listen('buffer-test-null', (e) => got.c.push(e));
        // Events without bytes, one with no payload at all, go in the same batches.
        const header = (name, n) => JSON.stringify([['buffer-test-null', null], [name, { n }, n], [name, { n: 1 }, 1]]);
        const reused = (buffer) => take(8).buffer === buffer;
        const out = {};
        const first = take(12);
        first.set([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
        deliver(header('buffer-test', 11), first);
        out.bytes = [...got.a[0].bytes, ...got.a[1].bytes];
        out.nulls = got.c.length;
        out.length = first.length;
        // Four handler calls got bytes: three releases are not enough, repeated ones count once.
        got.a[0].release(); got.a[0].release(); got.a[1].release(); got.b[0].release();
        out.afterThree = reused(first.buffer);
        got.b[1].release();
        out.afterAll = reused(first.buffer);
        const kept = take(4);
        deliver(JSON.stringify([['buffer-test-alone', {}, 4]]), kept);
        out.keptWhileHeld = reused(kept.buffer);
        return out;`);
      assert.deepEqual(seen.bytes, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
      assert.equal(seen.nulls, 1);
      assert.equal(seen.length, 12);
      assert.equal(seen.afterThree, false, "reused while a handler still held it");
      assert.equal(seen.afterAll, true, "handed back once all were done");
      assert.equal(seen.keptWhileHeld, false, "reused while its only handler still held it");
    } finally {
      await d.stop();
    }
  });

  test("goes as script text where the program has no page extension beside it", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ql-bare-"));
    const program = path.join(dir, "quorlane");
    try {
      try {
        fs.linkSync(binary, program);
      } catch {
        fs.copyFileSync(binary, program);
        fs.chmodSync(program, 0o755);
      }
      assert.equal(await roundTrip(program), false);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
