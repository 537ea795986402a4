// Start to first paint of the main window, without any test driver: the program is started on its
// own Xvfb display by a small X client (first_paint_probe) that grabs the screen every few ms until
// the page has drawn something besides the window's background colour. Median of N cold starts.
// QL_BENCH_QUICK=1 runs fewer starts. QL_TRACE_START=1 also prints the median time of each
// start-up stage (the program's own trace). QL_COMPARE=<other quorlane binaries, comma-separated>
// measures those as well, start for start alternating with this build, so all see the same load.
// The peer, a bare WebKitGTK window of the same size and colour with a page from about:blank and
// the engine's defaults (webview_bare), is measured the same way, start for start alternating with
// the program; the program's median is given as a ratio of its (goal ≤ 1.3×).
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop, binary, buildDir } from "../tests/e2e/lib/desktop_harness.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const starts = Number(process.env.QL_STARTS) || (quick ? 2 : 9);
const trace = !!process.env.QL_TRACE_START && process.env.QL_TRACE_START !== "0";
const BACKGROUND = "090b11"; // the main window's colour before the page draws
const probe = path.join(buildDir, "bench", "first_paint_probe");
const bare = path.join(buildDir, "bench", "webview_bare");
for (const p of [probe, bare]) if (!fs.existsSync(p)) throw new Error(`${p} is missing: build the benchmarks first`);

const programs = [{ name: "this build", binary: process.env.QL_BINARY || binary }];
for (const other of (process.env.QL_COMPARE || "").split(",").filter(Boolean)) programs.push({ name: other, binary: other });
programs.push({ name: "bare WebKitGTK window (about:blank)", binary: bare, floor: true });

function startOnce(env, program) {
  return new Promise((resolve, reject) => {
    const child = spawn(probe, [BACKGROUND, "20000", program], { env: { ...env, ...(trace ? { QL_TRACE_START: "1" } : {}) } });
    let out = "", err = "";
    child.stdout.on("data", (c) => { out += c; });
    child.stderr.on("data", (c) => { err += c; });
    child.once("error", reject);
    child.once("exit", () => {
      const shown = out.match(/^shown ([\d.]+)/m), drawn = out.match(/^drawn ([\d.]+)/m);
      if (!drawn) return reject(new Error("the window never drew\n" + err));
      const stages = new Map();
      for (const m of err.matchAll(/^\[start\]\s+([\d.-]+) (.+)$/gm)) if (!stages.has(m[2])) stages.set(m[2], Number(m[1]));
      resolve({ shown: Number(shown?.[1] ?? drawn[1]), drawn: Number(drawn[1]), stages });
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function report(name, runs, floorRuns) {
  const drawn = runs.map((r) => r.drawn).sort((a, b) => a - b);
  const ratio = floorRuns && floorRuns !== runs ? `, ${(median(drawn) / median(floorRuns.map((r) => r.drawn))).toFixed(2)}× the bare window's (goal ≤ 1.3×)` : "";
  console.log(`${name}: window on screen (its background colour): median ${median(runs.map((r) => r.shown)).toFixed(0)} ms`);
  console.log(`${name}: first paint: median ${median(drawn).toFixed(0)} ms${ratio}, ` +
    `best ${drawn[0].toFixed(0)} ms, worst ${drawn.at(-1).toFixed(0)} ms over ${runs.length} starts`);
  if (!trace || floorRuns === runs) return;
  const names = new Set(runs.flatMap((r) => [...r.stages.keys()]));
  const rows = [...names].map((stage) => {
    const ts = runs.map((r) => r.stages.get(stage)).filter((t) => t !== undefined);
    return { stage, at: median(ts), lo: Math.min(...ts), hi: Math.max(...ts) };
  });
  rows.push({ stage: "first paint seen on screen", at: median(drawn), lo: drawn[0], hi: drawn.at(-1) });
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
      runs[k].push(await startOnce(d.env, p.binary));
      await sleep(300);
    }
  }
  const floorRuns = runs[programs.findIndex((p) => p.floor)];
  for (const [k, p] of programs.entries()) report(p.name, runs[k], floorRuns);
} finally {
  await d.stop();
}
