// The window at rest: one local pane with its shell waiting and nothing else happening, the way a
// user leaves it. Printed side by side in one run: the share of a core that the program and all
// its web processes take together (and the web process's busiest threads), beside a bare
// WebKitGTK window and xterm idle on the same display over the same time; and what the screen did
// meanwhile (looked at every 50 ms). Two spans: right after a key, while the cursor blinks (only
// it may change), and then at rest, once its blink has settled after the desktop's timeout (the
// goal's figure: the screen should not change at all). Then, for comparison only, one more span
// with the page's animations and the cursor's blink, by its setting, stopped.
// QL_BENCH_QUICK=1 watches for a few seconds, to check that everything works.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

import { childrenOf, cpuMs, nameOf } from "./lib/proc.mjs";
import { Probe, bareWebView, bringUp, geometry, need, needCommand, windowOf } from "./lib/screen.mjs";
import { Desktop } from "../tests/e2e/lib/desktop_harness.mjs";
import { Panes, startWithLocalPane, until } from "../tests/e2e/lib/panes.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const restMs = quick ? 3000 : 20000;
const runs = quick ? 1 : 3;

need(bareWebView, "the bare web view");
needCommand("xterm");
needCommand("xdotool");

// A process and everything under it.
const tree = (pid) => [pid, ...childrenOf(pid).flatMap(tree)];
const cpuOf = (pids) => pids.reduce((sum, p) => sum + cpuMs(p), 0);
const threads = (pid) => {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).map((tid) => ({ tid: Number(tid), name: nameOf(`${pid}/task/${tid}`), ms: cpuMs(pid, tid) }));
  } catch {
    return [];
  }
};

const d = new Desktop();
const p = new Panes(d);
let probe;
const peers = [];
try {
  d.makeProfile();
  await startWithLocalPane(d, p);
  const env = d.env;
  probe = new Probe(env);
  const bare = spawn(bareWebView, ["paint"], { env, stdio: "ignore" });
  const xterm = spawn("xterm", ["-geometry", "160x45+0+0", "-e", "cat"], { env, stdio: "ignore" });
  peers.push(bare, xterm);
  await windowOf(env, bare.pid);
  await windowOf(env, xterm.pid);
  const program = d.programPid();
  const mainWin = await windowOf(env, program);
  bringUp(env, mainWin);
  const win = geometry(env, mainWin);
  const cursor = await d.exec(`const c = document.querySelector('.terminal-wrap .xterm-cursor');
    if (!c) return null;
    const b = c.getBoundingClientRect();
    return { x0: b.left, y0: b.top, x1: b.right, y1: b.bottom };`);
  await sleep(3000); // the start's own work is done

  let spanMs = restMs;
  const pct = (ms) => `${((100 * ms) / spanMs).toFixed(2)} %`;
  const busiest = (pids, before) => pids.flatMap(threads).map((t) => ({ ...t, ms: t.ms - (before.get(t.tid)?.ms ?? 0) }))
    .sort((a, b) => b.ms - a.ms).slice(0, 4).map((t) => `${t.name} ${pct(t.ms)}`).join(", ");
  const rest = async () => {
    const programPids = tree(program);
    const web = programPids.filter((pid) => nameOf(pid).startsWith("WebKitWebProces"));
    const t0 = { own: cpuMs(program), web: cpuOf(web), program: cpuOf(programPids), bare: cpuOf(tree(bare.pid)), xterm: cpuOf([xterm.pid]) };
    const th0 = new Map(web.flatMap(threads).map((t) => [t.tid, t]));
    const own0 = new Map(threads(program).map((t) => [t.tid, t]));
    const screen = await probe.watch(win, spanMs, 50);
    const own = cpuMs(program) - t0.own, webMs = cpuOf(web) - t0.web;
    return {
      own, webMs,
      program: cpuOf(programPids) - t0.program, bare: cpuOf(tree(bare.pid)) - t0.bare, xterm: cpuOf([xterm.pid]) - t0.xterm,
      screen, busiest: busiest(web, th0), ownBusiest: busiest([program], own0),
    };
  };
  const blink = await d.exec("return window.__QUORLANE__.caretBlink");
  const blinkState = () => d.exec("return document.querySelector('.terminal-wrap .xterm').hasAttribute('data-cursor-blink')");
  const report = (title, results, goal) => {
    const med = (key) => [...results.map((x) => x[key])].sort((a, b) => a - b)[Math.floor(results.length / 2)];
    const range = (key) => `${pct(Math.min(...results.map((x) => x[key])))}–${pct(Math.max(...results.map((x) => x[key])))}`;
    console.log(`${title}: ${results.length} runs of ${(spanMs / 1000).toFixed(1)} s (the machine may be shared)`);
    console.log(`  the program and its web processes   ${pct(med("program"))} of a core (${range("program")}${goal})`);
    console.log(`    of which the program's own process ${pct(med("own"))}, its web process ${pct(med("webMs"))}`);
    console.log(`  bare WebKitGTK window               ${pct(med("bare"))} of a core (${range("bare")})`);
    console.log(`  xterm                               ${pct(med("xterm"))} of a core (${range("xterm")})`);
    console.log(`  the web process's busiest threads   ${results.map((x) => x.busiest).join(" | ")}`);
    console.log(`  the program's busiest threads       ${results.map((x) => x.ownBusiest).join(" | ")}`);
    screens(results);
  };

  // Right after a key (real X input, one that types nothing), while the cursor blinks: a span that
  // ends before the desktop's timeout.
  const blinking = [];
  spanMs = Math.min(restMs, Math.max(1000, blink.timeoutMs - 1500));
  for (let r = 0; r < runs; r++) {
    spawnSync("xdotool", ["key", "shift"], { env });
    await until("the cursor blinking", blinkState);
    blinking.push(await rest());
  }
  const blinkingSpan = spanMs;
  // At rest: once the blink has settled, the cursor shown.
  await until("the blink settled", async () => !(await blinkState()), Math.max(30000, 2 * blink.timeoutMs));
  const settled = [];
  spanMs = restMs;
  for (let r = 0; r < runs; r++) settled.push(await rest());
  console.log(`the desktop's cursor blink: ${2 * blink.halfPeriodMs} ms a cycle, settling ${blink.timeoutMs / 1000} s after the last key`);
  spanMs = blinkingSpan;
  report("while the cursor blinks, right after a key", blinking, "");
  spanMs = restMs;
  report("at rest, one local pane, nothing happening, the blink settled", settled, "; goal < 1 %");

  function screens(results) {
    // The screen relative to the window: every change must lie in the cursor's cell.
    for (const { screen } of results) {
      const box = screen.box && { x0: screen.box.x0 - win.x, y0: screen.box.y0 - win.y, x1: screen.box.x1 - win.x, y1: screen.box.y1 - win.y };
      const inCursor = !box || (cursor && box.x0 >= cursor.x0 - 1 && box.y0 >= cursor.y0 - 1 && box.x1 <= cursor.x1 + 1 && box.y1 <= cursor.y1 + 1);
      console.log(`  the screen: ${screen.changes} of ${screen.looks} looks changed, longest unchanged ${screen.longestStillMs} ms; ` +
        (box ? `changes within ${box.x0},${box.y0}–${box.x1},${box.y1}` +
          (cursor ? ` (the cursor ${cursor.x0.toFixed(0)},${cursor.y0.toFixed(0)}–${cursor.x1.toFixed(0)},${cursor.y1.toFixed(0)}): ` : ": ") +
          (inCursor ? "only the cursor blinked" : "MORE THAN THE CURSOR CHANGED") : "no change"));
    }
  }

  const stopped = await d.exec(`const all = document.getAnimations();
    for (const a of all) a.cancel();
    return all.map((a) => a.animationName ?? a.id);`);
  // The cursor's blink is stepped by a timer of the page's, not an animation: it stops as a user
  // stops it, by its setting.
  const click = (sel) => d.exec("document.querySelector(arguments[0]).click()", [sel]);
  await click(".sidebar-status .status-settings");
  await until("the settings", () => d.exec("return !!document.querySelector('.settings-nav')"));
  await click(".settings-navitem[data-section=terminal]");
  await until("the blink's setting", () => d.exec("return !!document.querySelector('input[name=cursorBlink]')"));
  if (await d.exec("return document.querySelector('input[name=cursorBlink]').checked")) await click("input[name=cursorBlink]");
  await click(".settings-close");
  await until("the pane without a blinking cursor", () => d.exec(`return !document.querySelector('.settings-nav') &&
    !document.querySelector('.terminal-wrap .xterm-cursor-blink')`));
  stopped.push("the cursor's blink");
  await sleep(1000);
  const still = await rest();
  console.log(`  for comparison, the page's animations stopped (${stopped.join(", ") || "none ran"}): ` +
    `the program and its web processes ${pct(still.program)} (its own process ${pct(still.own)}, its web process ` +
    `${pct(still.webMs)}; bare ${pct(still.bare)}, xterm ${pct(still.xterm)}); the screen ${still.screen.changes ? "changed" : "did not change"}`);
  console.log(`    busiest threads: web process ${still.busiest}; program ${still.ownBusiest}`);
} finally {
  await probe?.close();
  for (const c of peers) if (c.exitCode === null && c.signalCode === null) c.kill("SIGTERM");
  await d.stop();
}
