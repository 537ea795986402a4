// The start trace (QL_TRACE_START): the program started directly, without a driver, under Xvfb.
// It writes every stage of its start, its page's included, in one time scale; without the switch
// it writes none.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { binary, Desktop } from "./lib/desktop_harness.mjs";

// Runs the program until `enough` holds for its stderr (or ms pass), then ends it.
async function runProgram(env, enough, ms) {
  const child = spawn(binary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  child.stderr.on("data", (c) => { err += c; });
  const end = Date.now() + ms;
  while (Date.now() < end && !enough(err) && child.exitCode === null) await sleep(50);
  child.kill("SIGTERM");
  await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));
  return err;
}

describe("start trace", { timeout: 120000 }, () => {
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
    // The page's clock is put on the process's: its document starts after the window was asked for.
    assert.ok(at("page script start") < 20000);
  });

  test("is off by default", async () => {
    await sleep(300); // the last instance has let go of its lock
    const err = await runProgram(d.env, () => false, 3000);
    assert.doesNotMatch(err, /\[start\]/);
  });
});
