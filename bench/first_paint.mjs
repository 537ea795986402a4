// Start to first paint of the main window, without any test driver: the program is started on its
// own Xvfb display by a small X client (first_paint_probe) that grabs the screen every few ms until
// the page has drawn something besides the window's background colour. Median of N cold starts.
// QL_BENCH_QUICK=1 runs fewer starts. QL_TRACE_START=1 also prints the median time of each
// start-up stage (the program's own trace). QL_COMPARE=<other quorlane binaries, comma-separated>
// measures those as well, start for start alternating with this build, so all see the same load.
//
// The program's first paint is its page's first frame: the window's frame (the sidebar's column
// and the status bar), drawn by the page's entry before the UI's script has run. Printed beside it:
// when the UI itself is on screen (the probe watches on until the accent colour of its sidebar,
// status bar and welcome view shows, which the frame does not have).
//
// The peer, a bare WebKitGTK window of the same size and colour with a page from about:blank
// (webview_bare), is measured the same way, start for start alternating with the program: once
// with the engine's defaults, and once without its compositor, as the program's windows draw
// under a software GL. The program's median is given as a ratio of each, and the goal (≤ 1.3×)
// holds against the faster of the two. With each figure: the CPU time the program (or the peer)
// and every process under it had taken by then, which the machine's load stretches less.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop, binary, buildDir } from "../tests/e2e/lib/desktop_harness.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const starts = Number(process.env.QL_STARTS) || (quick ? 2 : 9);
const trace = !!process.env.QL_TRACE_START && process.env.QL_TRACE_START !== "0";
const BACKGROUND = "090b11"; // the main window's colour before the page draws
const ACCENT = "7aa2f7"; // the default theme's accent: the UI has it, its first frame not
const probe = path.join(buildDir, "bench", "first_paint_probe");
const bare = path.join(buildDir, "bench", "webview_bare");
for (const p of [probe, bare]) if (!fs.existsSync(p)) throw new Error(`${p} is missing: build the benchmarks first`);

const programs = [{ name: "this build", binary: process.env.QL_BINARY || binary, ui: true }];
for (const other of (process.env.QL_COMPARE || "").split(",").filter(Boolean)) programs.push({ name: other, binary: other, ui: true });
programs.push({ name: "bare WebKitGTK window (about:blank)", binary: bare, peer: true });
programs.push({ name: "the same without the compositor", binary: bare, peer: true, env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" } });

function startOnce(env, program) {
  return new Promise((resolve, reject) => {
    const args = [BACKGROUND, "20000", ...(program.ui ? ["--until", ACCENT] : []), program.binary];
    const child = spawn(probe, args, { env: { ...env, ...program.env, ...(trace ? { QL_TRACE_START: "1" } : {}) } });
    let out = "", err = "";
    child.stdout.on("data", (c) => { out += c; });
    child.stderr.on("data", (c) => { err += c; });
    child.once("error", reject);
    child.once("exit", () => {
      const figure = (name) => {
        const m = out.match(new RegExp(`^${name} ([\\d.]+)`, "m"));
        return m ? Number(m[1]) : undefined;
      };
      const drawn = figure("drawn");
      if (drawn === undefined) return reject(new Error("the window never drew\n" + err));
      if (program.ui && figure("until") === undefined) return reject(new Error("the window's UI never showed\n" + err));
      const stages = new Map();
      for (const m of err.matchAll(/^\[start\]\s+([\d.-]+) (.+)$/gm)) if (!stages.has(m[2])) stages.set(m[2], Number(m[1]));
      resolve({ shown: figure("shown") ?? drawn, drawn, cpu: figure("cpu"), ui: figure("until"), uiCpu: figure("cpu-until"), stages });
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `median ${median(s).toFixed(0)} ms (${s[0].toFixed(0)}–${s.at(-1).toFixed(0)})`;
};

function report(program, runs, peers) {
  const drawn = runs.map((r) => r.drawn);
  const ratios = peers.map((p) => median(drawn) / median(p.runs.map((r) => r.drawn)));
  const ratio = program.peer ? "" : `; ${ratios.map((r, i) => `${r.toFixed(2)}× ${peers[i].name}'s`).join(", ")} ` +
    `(goal ≤ 1.3× the faster: ${Math.max(...ratios).toFixed(2)}×)`;
  console.log(`${program.name}: window on screen (its background colour): ${spread(runs.map((r) => r.shown))}`);
  console.log(`${program.name}: first paint: ${spread(drawn)}, CPU by then ${spread(runs.map((r) => r.cpu))}${ratio}`);
  if (program.ui) console.log(`${program.name}: its UI on screen: ${spread(runs.map((r) => r.ui))}, CPU by then ${spread(runs.map((r) => r.uiCpu))}`);
  if (!trace || program.peer) return;
  const names = new Set(runs.flatMap((r) => [...r.stages.keys()]));
  const rows = [...names].map((stage) => {
    const ts = runs.map((r) => r.stages.get(stage)).filter((t) => t !== undefined);
    return { stage, at: median(ts), lo: Math.min(...ts), hi: Math.max(...ts) };
  });
  const seen = (stage, ts) => rows.push({ stage, at: median(ts), lo: Math.min(...ts), hi: Math.max(...ts) });
  seen("first paint seen on screen", drawn);
  if (program.ui) seen("the UI seen on screen", runs.map((r) => r.ui));
  rows.sort((a, b) => a.at - b.at);
  for (const r of rows) console.log(`  ${r.at.toFixed(0).padStart(5)} ms  (${r.lo.toFixed(0)}–${r.hi.toFixed(0)})  ${r.stage}`);
}

const d = new Desktop();
try {
  d.makeProfile();
  await d.start(); // Xvfb and the session bus; the driver it also starts is not used here
  if (process.env.QL_SERVER_RESETS !== "1") d.track(spawn("xprop", ["-root", "-spy"], { env: d.env, stdio: "ignore" }));
  const runs = programs.map(() => []);
  for (let i = 0; i < starts; i++) {
    for (const [k, p] of programs.entries()) {
      runs[k].push(await startOnce(d.env, p));
      await sleep(300);
    }
  }
  console.log(`first paint: ${starts} cold starts of each, interleaved (the machine may be shared)`);
  const peers = programs.flatMap((p, k) => (p.peer ? [{ name: p.name, runs: runs[k] }] : []));
  for (const [k, p] of programs.entries()) report(p, runs[k], peers);
} finally {
  await d.stop();
}
