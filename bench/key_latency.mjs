// A key to the screen, the way a user meets it: a key pressed on the X server (XTest, as a
// keyboard does) timed to the first pixels of its echo on screen (build/bench/screen_probe),
// in the real window and beside its peers on the same display, in one run:
//   bare page   a bare WebKitGTK window whose page appends each key to a line (webview_bare keys);
//               once with the engine's defaults (the goals' peer) and once drawn without its
//               compositor, as the window draws under a software GL
//   xterm       a native terminal running cat
//   the window  a local pane running cat, idle; then the same pane while a pane beside it floods
// Every key is a letter or a Backspace that takes it off again, so the line never moves; the
// peers and the idle pane take their keys in interleaved rounds. Medians, ranges and p90.
// QL_BENCH_QUICK=1 types a few keys, to check that everything works.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { mixedOutput } from "./lib/mixed_output.mjs";
import { Probe, bareWebView, bringUp, geometry, median, need, needCommand, spread, windowOf } from "./lib/screen.mjs";
import { Desktop } from "../tests/e2e/lib/desktop_harness.mjs";
import { Panes, startWithLocalPane, until } from "../tests/e2e/lib/panes.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const rounds = quick ? 2 : 6;
const keysPerRound = quick ? 4 : 16; // half letters, half Backspaces
const CURSOR = "7aa2f7"; // the default theme's cursor: its blink is not the echo

need(bareWebView, "the bare web view");
needCommand("xterm");
needCommand("xdotool");

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "ql-key-latency-"));
const d = new Desktop();
const p = new Panes(d);
let probe;
const peers = [];
try {
  d.makeProfile();
  await startWithLocalPane(d, p);
  probe = new Probe(d.env);
  const env = d.env;

  // The peers, each in its own window on the same display.
  const bare = spawn(bareWebView, ["keys"], { env, stdio: "ignore" });
  const bareFlat = spawn(bareWebView, ["keys"], { env: { ...env, WEBKIT_DISABLE_COMPOSITING_MODE: "1" }, stdio: "ignore" });
  peers.push(bare, bareFlat);
  const xterm = spawn("xterm", ["-geometry", "160x45+0+0", "-e", "cat"], { env, stdio: "ignore" });
  peers.push(xterm);
  const bareWin = await windowOf(env, bare.pid);
  const bareFlatWin = await windowOf(env, bareFlat.pid);
  const xtermWin = await windowOf(env, xterm.pid);
  const program = d.programPid();
  const mainWin = await windowOf(env, program);

  // The rectangles to watch: the bare page's line, xterm's whole window, the pane's cursor row.
  const bareGeo = geometry(env, bareWin);
  const bareRect = { x: bareGeo.x, y: bareGeo.y, w: 600, h: 40 };
  const xtermRect = geometry(env, xtermWin);
  const cursorRow = async (pane) => {
    const g = geometry(env, mainWin);
    const r = await d.exec(`const wrap = document.querySelectorAll('.terminal-wrap')[arguments[0]];
      const row = wrap.querySelector('.xterm-cursor')?.parentElement ?? wrap.querySelector('.xterm-rows > div');
      const b = row.getBoundingClientRect(), s = wrap.querySelector('.xterm-screen').getBoundingClientRect();
      return { x: s.left, y: b.top, w: s.width, h: b.height };`, [pane]);
    return { x: Math.round(g.x + r.x), y: Math.round(g.y + r.y), w: Math.round(r.w), h: Math.round(r.h) };
  };

  await p.type(0, "clear; cat\uE007");
  await sleep(500);

  // One round in a window: letters and Backspaces, each timed; the window settles between keys
  // and a few random ms pass, so that keys fall anywhere between the display's frames.
  const letters = "asdfghjkl";
  const typeRound = async (win, rect, ignored = "") => {
    bringUp(env, win);
    await probe.settle(rect, 150, 3000);
    const times = [];
    for (let k = 0; k < keysPerRound; k++) {
      const sym = k % 2 === 0 ? letters[(k / 2) % letters.length] : "BackSpace";
      const ms = await probe.key(sym, rect, 5000, ignored);
      if (ms === null) throw new Error(`no pixel changed on screen after ${sym}`);
      times.push(ms);
      await probe.settle(rect, 120, 3000);
      await sleep(Math.random() * 20);
    }
    return times;
  };

  const figures = { bare: [], bareFlat: [], xterm: [], idle: [], bareInFlood: [], flood: [] };
  // Where a key's time goes inside the page: from its keydown to the echo's output event, and to
  // the pane's rows changed (the emulator drew it); the rest is the X server to the keydown and
  // the drawn rows to pixels on screen.
  const stages = { "idle pane": [], "pane beside a flood": [] };
  const watchStages = (pane) => d.exec(`const wrap = document.querySelectorAll('.terminal-wrap')[arguments[0]];
    window.__keyStages?.off();
    const seen = [];
    let now = null;
    const ta = wrap.querySelector('.xterm-helper-textarea');
    const onKey = () => { now = { key: performance.now() }; seen.push(now); };
    ta.addEventListener('keydown', onKey, true);
    const offData = window.__QUORLANE__.listen('ssh-data', (e) => {
      if (now && !now.data) now.data = performance.now();
      e.release?.();
    });
    const rows = new MutationObserver(() => { if (now && now.data && !now.drawn) now.drawn = performance.now(); });
    rows.observe(wrap.querySelector('.xterm-rows'), { subtree: true, childList: true, characterData: true });
    window.__keyStages = { seen, off: () => { ta.removeEventListener('keydown', onKey, true); offData(); rows.disconnect(); } };`, [pane]);
  const takeStages = async (into, totals) => {
    const seen = await d.exec("const s = window.__keyStages; s.off(); return s.seen;");
    seen.forEach((s, i) => {
      if (s.data && s.drawn && totals[i] !== undefined) into.push({ data: s.data - s.key, drawn: s.drawn - s.key, total: totals[i] });
    });
  };
  const paneRound = async (pane, into, stageInto) => {
    bringUp(env, mainWin);
    await d.exec("document.querySelectorAll('.terminal-wrap .xterm-helper-textarea')[arguments[0]].focus()", [pane]);
    const rect = await cursorRow(pane);
    await watchStages(pane);
    const times = await typeRound(mainWin, rect, CURSOR);
    await takeStages(stageInto, times);
    into.push(...times);
  };
  for (let r = 0; r < rounds; r++) {
    figures.bare.push(...(await typeRound(bareWin, bareRect)));
    figures.bareFlat.push(...(await typeRound(bareFlatWin, bareRect)));
    figures.xterm.push(...(await typeRound(xtermWin, xtermRect)));
    await paneRound(0, figures.idle, stages["idle pane"]);
  }

  // A second pane beside the first, flooding with coloured text; keys go to the first.
  bringUp(env, mainWin);
  const file = path.join(dataDir, "mixed.txt");
  fs.writeFileSync(file, mixedOutput((quick ? 2 : 16) * 1024 * 1024));
  await d.exec("document.querySelector('.terminal-wrap .pane-toolbar button').click()");
  await until("the second pane", async () => (await p.count()) === 2 && (await p.connected()));
  await sleep(500);
  await p.type(1, `while :; do cat '${file}'; done\uE007`);
  await sleep(1500);
  for (let r = 0; r < rounds; r++) {
    figures.bareInFlood.push(...(await typeRound(bareWin, bareRect)));
    await paneRound(0, figures.flood, stages["pane beside a flood"]);
  }
  await p.type(1, "\uE009c\uE000");

  const bareMedian = median(figures.bare);
  console.log(`key to screen, real X input to pixels (${rounds} interleaved rounds of ${keysPerRound} keys; the machine may be shared)`);
  console.log(`  bare WebKitGTK page, appends the key   ${spread(figures.bare)}`);
  console.log(`  the same page without the compositor   ${spread(figures.bareFlat)}  (the window's idle pane is ${(median(figures.idle) / median(figures.bareFlat)).toFixed(1)}× this)`);
  console.log(`  xterm (native), cat                    ${spread(figures.xterm)}`);
  console.log(`  the window, idle pane (cat)            ${spread(figures.idle)}  = ${(median(figures.idle) / bareMedian).toFixed(2)}× the bare page (goal ≤ 1.5×)`);
  console.log(`  bare page while the pane floods        ${spread(figures.bareInFlood)}`);
  console.log(`  the window, a pane beside it floods    ${spread(figures.flood)}  = ${(median(figures.flood) / bareMedian).toFixed(2)}× the idle bare page (goal ≤ 2×)`);
  for (const [what, s] of Object.entries(stages)) {
    if (!s.length) continue;
    const m = (f) => median(s.map(f)).toFixed(1);
    console.log(`  where the ${what}'s time goes (medians, ms): keydown to the echo's output event ${m((x) => x.data)}, ` +
      `to its rows drawn ${m((x) => x.drawn)}; X to keydown and drawn rows to pixels ${m((x) => x.total - x.drawn)} (n ${s.length})`);
  }
} finally {
  await probe?.close();
  for (const c of peers) if (c.exitCode === null && c.signalCode === null) c.kill("SIGTERM");
  await d.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}
