// The program's start, run directly (no driver) under Xvfb, whose GL is a CPU rasterizer: the start
// trace (QL_TRACE_START) writes every stage, its page's included, in one time scale, and none
// without the switch; the page process is told to paint on the CPU and to keep no compiled
// scripts by their text.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { binary, Desktop } from "./lib/desktop_harness.mjs";

const pageProcess = (pid) => spawnSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).stdout.split("\n").filter(Boolean)
  .find((c) => { try { return fs.readFileSync(`/proc/${c}/comm`, "utf8").startsWith("WebKitWebProces"); } catch { return false; } });

// Runs the program until `enough(stderr, pid)` holds (or ms pass), then ends it.
async function runProgram(env, enough, ms) {
  const child = spawn(binary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  child.stderr.on("data", (c) => { err += c; });
  const end = Date.now() + ms;
  while (Date.now() < end && !enough(err, child.pid) && child.exitCode === null) await sleep(50);
  child.kill("SIGTERM");
  await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));
  return err;
}

describe("start", { timeout: 120000 }, () => {
  const d = new Desktop();
  before(async () => {
    d.makeProfile();
    await d.start(); // Xvfb and the session bus; the driver is not used
  });
  after(() => d.stop());

  test("lists the back-end's and the page's stages in order, on one time scale", async () => {
    const err = await runProgram({ ...d.env, QL_TRACE_START: "1" }, (e) => e.includes("page second frame"), 30000);
    const stages = [...err.matchAll(/^\[start\]\s+([\d.-]+) (.+)$/gm)].map((m) => ({ at: Number(m[1]), name: m[2] }));
    const at = (name) => {
      const s = stages.find((x) => x.name === name);
      assert.ok(s, `no stage "${name}" in:\n${err}`);
      return s.at;
    };
    // Before main: the libraries' loading counts, so main is after the process began.
    assert.ok(at("main") > 0);
    const order = ["main", "gtk initialised", "shell created", "window shown", "main loop", "page script start",
      "page DOMContentLoaded (scripts run)", "page first render committed", "page first frame", "page second frame"];
    for (let i = 1; i < order.length; ++i) assert.ok(at(order[i - 1]) <= at(order[i]), `${order[i - 1]} after ${order[i]}:\n${err}`);
    // The entry draws the frame as its script runs, in the same task as DOMContentLoaded: the two
    // may come in either order on the page's millisecond clock.
    const frame = at("page start frame placed");
    assert.ok(at("page script start") <= frame && frame <= at("page first render committed"), `the frame out of place:\n${err}`);
    // Settings the engine refuses are told as criticals.
    assert.doesNotMatch(err, /CRITICAL/);
    // The page's clock is put on the process's: its document starts after the window was asked for.
    assert.ok(at("page script start") < 20000);
  });

  test("the trace is off by default", async () => {
    await sleep(300); // the last instance has let go of its lock
    const err = await runProgram(d.env, () => false, 3000);
    assert.doesNotMatch(err, /\[start\]/);
  });

  // The variable `name` as the page process got it, with the user's own value `own` (or none).
  const inPageProcess = async (name, own) => {
    await sleep(300);
    const env = { ...d.env, ...(own === undefined ? {} : { [name]: own }) };
    let seen = null;
    await runProgram(env, (_, pid) => {
      const web = pageProcess(pid);
      if (!web) return false;
      const vars = fs.readFileSync(`/proc/${web}/environ`, "utf8").split("\0");
      seen = vars.find((v) => v.startsWith(`${name}=`)) ?? "(unset)";
      return true;
    }, 20000);
    return seen;
  };

  test("the page process paints on the CPU under a software GL, unless the user chose", async () => {
    for (const [own, expected] of [[undefined, "1"], ["0", "0"]]) {
      assert.equal(await inPageProcess("WEBKIT_SKIA_ENABLE_CPU_RENDERING", own), `WEBKIT_SKIA_ENABLE_CPU_RENDERING=${expected}`);
    }
  });

  test("the page process keeps no compiled scripts by their text, unless the user chose", async () => {
    for (const [own, expected] of [[undefined, "0"], ["1", "1"]]) {
      assert.equal(await inPageProcess("JSC_useCodeCache", own), `JSC_useCodeCache=${expected}`);
    }
  });
});
