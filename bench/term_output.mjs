// Terminal output end to end, printed side by side in one run (the real program under Xvfb):
//   render     MiB/s of coloured text: `cat` in a pane of the real window; the bytes its emulator
//              receives of it (lines ended CR LF by the pty) written to xterm.js alone in the same
//              web view, with the pane's size, options and Unicode 11 widths, once parsed only (no
//              terminal drawn: the emulator's own ceiling, no shell, no bridge) and once drawn (its
//              DOM renderer at the display's rate); and the same file shown by a native terminal
//              (xterm) of the pane's size on the same display
//   ctrl+c     Ctrl+C pressed in the pane during a flood (real X input) and the next command typed
//              after it, to that command's output on screen (pixels):
//              `cat` of the coloured text and `yes` of a coloured line; in a program started
//              afresh, then in the same program once it has rendered three floods of the text
//   memory     memory of the program and of its web process over a flood of plain lines: peak,
//              samples from start to end (a leak grows with the bytes, a bound levels off) and a
//              few seconds after; beside it the web process while xterm.js alone in the same web
//              view takes the same lines
// Each part runs in a program started afresh.
// Render figures are the median of several runs, with their spread. QL_BENCH_QUICK=1 runs small
// amounts, to check that everything works; QL_ONLY=render,ctrl+c,memory picks parts.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { mixedOutput } from "./lib/mixed_output.mjs";
import { cpuMs, kib, webProcessOf } from "./lib/proc.mjs";
import { Probe, bringUp, geometry, windowOf } from "./lib/screen.mjs";
import { Desktop, sourceDir } from "../tests/e2e/lib/desktop_harness.mjs";
import { Panes, startWithLocalPane, until } from "../tests/e2e/lib/panes.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const renderMiB = quick ? 2 : 48;
const floodMiB = Number(process.env.QL_FLOOD_MIB) || (quick ? 32 : 1024);
const renderRuns = quick ? 1 : 3;
const only = new Set((process.env.QL_ONLY || "render,ctrl+c,memory").split(","));

const osc52 = (text) => `printf '\\033]52;c;%s\\007' "$(printf %s '${text}' | base64)"`;
const rate = (mib, ms) => mib / (ms / 1000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// "median MiB/s (min–max)" of runs given in ms.
const rates = (mib, runs) => {
  const r = runs.map((ms) => rate(mib, ms));
  return { median: median(r), text: runs.length > 1 ? `${Math.min(...r).toFixed(1)}–${Math.max(...r).toFixed(1)}` : "" };
};

let d = new Desktop();
let p = new Panes(d);
const rows = [];
const row = (what, figure, note = "") => {
  rows.push([what, figure, note]);
  console.log(`${what.padEnd(44)} ${figure.padStart(14)}  ${note}`);
};

// The coloured text lies outside the programs' profiles, which each start replaces.
const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "ql-term-output-"));
try {
  const data = mixedOutput(renderMiB * 1024 * 1024);
  const mib = Buffer.byteLength(data) / (1024 * 1024);
  const file = path.join(dataDir, "mixed.txt");
  fs.writeFileSync(file, data);
  let program, web;
  // Each part runs in a program started afresh, so that what the parts before left in the page
  // (the runs of xterm.js alone above all) is no part of it.
  let started = false;
  const begin = async () => {
    if (started) {
      await d.stop();
      d = new Desktop();
      p = new Panes(d);
    }
    started = true;
    d.makeProfile();
    await startWithLocalPane(d, p);
    // The in-page runs of xterm.js alone take minutes on a loaded machine.
    await d.http("POST", d.s("/timeouts"), { script: 3600000 });
    program = d.programPid();
    web = webProcessOf(program);
  };
  // CPU ms per MiB of the web process's main thread (the page's one thread) and of all its threads.
  const cpuPerMiB = async (mib, fn) => {
    const main0 = cpuMs(web, web), all0 = cpuMs(web);
    const result = await fn();
    return { result, main: (cpuMs(web, web) - main0) / mib, all: (cpuMs(web) - all0) / mib };
  };
  const clip = async () => (await d.invoke("clipboard:read_text", {})).ok;
  // Types the command line and, once its echo is drawn, times Enter to the marker's arrival: the
  // driver types a key at a time, and the line's typing is no part of the output's time.
  const runInPane = async (command, marker, ms = 900000, measure = (fn) => fn()) => {
    await d.invoke("clipboard:write_text", { text: "-" });
    await p.type(0, `${command}; ${osc52(marker)}`);
    await sleep(300);
    return measure(async () => {
      const t0 = performance.now();
      await p.type(0, "\uE007");
      await until(marker, async () => (await clip()) === marker, ms, 10);
      return performance.now() - t0;
    });
  };

  // --- render ------------------------------------------------------------------------------------
  const xtermSource = fs.readFileSync(path.join(sourceDir, "frontend/node_modules/@xterm/xterm/lib/xterm.js"), "utf8");
  const unicode11Source = fs.readFileSync(path.join(sourceDir, "frontend/node_modules/@xterm/addon-unicode11/lib/addon-unicode11.js"), "utf8");
  if (only.has("render")) {
    await begin();
    // One run first, not counted: the page's engine compiles the hot paths during it.
    const windowRuns = [];
    const windowCpu = [];
    for (let i = 0; i <= renderRuns; i++) {
      const run = await runInPane(`cat '${file}'`, `render-${i}`, 900000, (fn) => cpuPerMiB(mib, fn));
      if (i > 0) windowRuns.push(run.result), windowCpu.push(run);
    }
    const { cols, rowsN } = await d.exec(`const s = document.querySelector('.terminal-wrap .xterm-screen').getBoundingClientRect();
      return { cols: Math.round(s.width), rowsN: Math.round(s.height) };`);
    // The pane's size in cells, as its emulator has it.
    const paneSize = await d.exec(`const rows = document.querySelectorAll('.terminal-wrap .xterm-rows > div').length;
      const s = document.querySelector('.terminal-wrap .xterm-screen').getBoundingClientRect();
      const cell = document.querySelector('.terminal-wrap .xterm-rows > div').getBoundingClientRect().height;
      return { rows, width: s.width, cell };`);
    // xterm.js alone in the same web view, with the pane's size, options and Unicode widths, fed
    // the bytes its emulator receives (CR LF): parsed only (a terminal never opened has no
    // renderer), or drawn.
    let aloneSize;
    const aloneIn = (draw) => cpuPerMiB(mib * (renderRuns + 1), () => d.execAsync(`${xtermSource}
      ;${unicode11Source}
      ;const [bytes, width, height, count, draw, done] = arguments;
      const mixedOutput = ${mixedOutput.toString()};
      const data = new TextEncoder().encode(mixedOutput(bytes, '\\r\\n'));
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:0;top:0;z-index:99;background:#000;width:' + width + 'px;height:' + height + 'px';
      document.body.appendChild(host);
      const T = globalThis.Terminal;
      // The pane's options (its defaults) and widths.
      const options = { allowProposedApi: true, fontFamily: 'JetBrains Mono, Menlo, Consolas, monospace', fontSize: 14, lineHeight: 1,
        scrollback: 10000, cursorStyle: 'bar', cursorBlink: true, macOptionIsMeta: true };
      const widths = (term) => { term.loadAddon(new globalThis.Unicode11Addon.Unicode11Addon()); term.unicode.activeVersion = '11'; };
      const probe = new T(options);
      probe.open(host);
      const cell = probe._core._renderService.dimensions.css.cell;
      const size = { cols: Math.max(2, Math.floor(width / cell.width)), rows: Math.max(1, Math.floor(height / cell.height)) };
      probe.dispose();
      const run = (then) => {
        const term = new T({ ...options, ...size });
        widths(term);
        if (draw) term.open(host);
        const t0 = performance.now();
        // Chunk after chunk as each is parsed (the emulator refuses more than 50 MB waiting).
        let at = 0;
        const next = () => {
          if (at >= data.length) return requestAnimationFrame(() => { const ms = performance.now() - t0; term.dispose(); then(ms); });
          const chunk = data.subarray(at, at + 65536);
          at += 65536;
          term.write(chunk, next);
        };
        next();
      };
      const runs = [];
      const again = (ms) => {
        if (ms !== undefined) runs.push(ms);
        if (runs.length < count) run(again);
        else { host.remove(); done({ runs: runs.slice(1), size, unicode: new T(options).unicode.versions }); }
      };
      again();`, [Buffer.byteLength(data), cols, rowsN, renderRuns + 1, draw]));
    const unwrap = (c) => { aloneSize = c.result.size; return { ...c, result: c.result.runs }; };
    const parseCpu = unwrap(await aloneIn(false));
    const drawnCpu = unwrap(await aloneIn(true));
    // A native terminal on the same display: its start is measured apart and taken off.
    const xtermRun = (cmd) => {
      const t0 = performance.now();
      const r = spawnSync("xterm", ["-geometry", `${aloneSize.cols}x${aloneSize.rows}`, "-e", "sh", "-c", cmd], { env: d.env, stdio: "ignore" });
      if (r.error) return null;
      return performance.now() - t0;
    };
    // A peer that is missing fails the benchmark.
    if (spawnSync("sh", ["-c", "command -v xterm"]).status !== 0) throw new Error("xterm is not installed: scripts/setup installs it");
    const startMs = Math.min(xtermRun("true"), xtermRun("true"));
    const nativeMs = Math.min(xtermRun(`cat '${file}'`), xtermRun(`cat '${file}'`)) - startMs;
    console.log(`\n${mib.toFixed(1)} MiB of coloured text (lines ended CR LF where the emulator gets them), ` +
      `${aloneSize.cols}×${aloneSize.rows} cells (the pane ${paneSize.rows} rows), Unicode 11 widths`);
    const inWindow = rates(mib, windowRuns);
    const parsed = rates(mib, parseCpu.result);
    const drawn = rates(mib, drawnCpu.result);
    const spread = (r) => (r.text ? `runs ${r.text}, ` : "");
    row("render: the real window (cat in a pane)", `${inWindow.median.toFixed(1)} MiB/s`,
      `${spread(inWindow)}median of ${windowRuns.length}; window / parse-only = ${(inWindow.median / parsed.median).toFixed(2)} (goal ≥ 0.6)`);
    row("render: xterm.js alone, parsed only", `${parsed.median.toFixed(1)} MiB/s`, `${spread(parsed)}the emulator's ceiling in this web view`);
    row("render: xterm.js alone, drawn (60 fps)", `${drawn.median.toFixed(1)} MiB/s`, `${spread(drawn)}window / drawn = ${(inWindow.median / drawn.median).toFixed(2)}`);
    row("render: native terminal (xterm)", `${rate(mib, nativeMs).toFixed(1)} MiB/s`, "the same size in cells");
    const cpuText = (c) => `main thread ${c.main.toFixed(0)}, all threads ${c.all.toFixed(0)} CPU ms/MiB`;
    row("render: the web process's work, real window", "", cpuText({ main: median(windowCpu.map((c) => c.main)), all: median(windowCpu.map((c) => c.all)) }));
    row("render: the web process's work, parsed only", "", `${cpuText(parseCpu)} (all runs, the first too)`);
    row("render: the web process's work, drawn alone", "", `${cpuText(drawnCpu)} (all runs, the first too)`);
  }

  // --- Ctrl+C during a flood -------------------------------------------------------------------
  // As a user does it, on the X server: Ctrl+C pressed and the next command typed at once (XTest),
  // timed to its output on screen (a row of a colour the floods never show).
  if (only.has("ctrl+c")) {
    await begin();
    const tries = Number(process.env.QL_TRIES) || (quick ? 1 : 5);
    const probe = new Probe(d.env);
    try {
      const win = await windowOf(d.env, program);
      const g = geometry(d.env, win);
      const s = await d.exec(`const b = document.querySelector('.terminal-wrap .xterm-screen').getBoundingClientRect();
        return { x: b.left, y: b.top, w: b.width, h: b.height };`);
      const screenRect = { x: Math.round(g.x + s.x), y: Math.round(g.y + s.y), w: Math.round(s.w), h: Math.round(s.h) };
      const MARK = "ff00ff", MARK_PIXELS = 4000;
      await p.type(0, `clear; m() { printf '\\033[48;2;255;0;255m%*s\\033[0m\\n' 120 ''; }\uE007`);
      await sleep(500);
      // One cat of the text 128 times over, not a shell loop of cats: a Ctrl+C that falls between
      // two of them is taken by bash as handled by the child, and the loop goes on.
      const floods = [
        ["cat of the coloured text", `cat '${file}'{,}{,}{,}{,}{,}{,}{,}`],
        ["yes of a coloured line", `yes "$(printf '\\033[3%dmcoloured flood line\\033[0m %s ' 1 a 2 b 3 c 4 d 5 e 6 f)"`],
      ];
      // What the page shows and whether the pane still answers, for a Ctrl+C whose output never came.
      const diagnose = async () => {
        const page = await d.exec(`const rows = document.querySelector('.terminal-wrap .xterm-rows');
          const a = document.activeElement;
          return { focus: document.hasFocus(), active: a ? a.tagName + '.' + a.className : null,
            markInRows: !!rows && /ff00ff|255, 0, 255/i.test(rows.innerHTML),
            lastRows: rows ? rows.innerText.trimEnd().split('\\n').slice(-4) : null };`).catch((e) => `page: ${e.message}`);
        const again = await probe.interrupt(screenRect, MARK, MARK_PIXELS, "m", 10000);
        const answers = await runInPane("true", "diagnose", 20000).then(() => "yes", (e) => `no (${e.message})`);
        return `${JSON.stringify(page)}; the mark on screen after a second Ctrl+C and m: ${again === null ? "no" : "yes"}; ` +
          `a command typed by the driver then ran: ${answers}`;
      };
      const ctrlC = async (when) => {
        for (const [what, flood] of floods) {
          const stops = [];
          for (let i = 0; i < tries; i++) {
            await p.type(0, `clear; ${flood}\uE007`);
            await sleep(2000);
            bringUp(d.env, win);
            const ms = await probe.interrupt(screenRect, MARK, MARK_PIXELS, "m");
            if (ms === null) throw new Error(`the next command's output never showed after Ctrl+C in ${what}: ${await diagnose()}`);
            stops.push(ms);
          }
          stops.sort((a, b) => a - b);
          row(`ctrl+c in ${what}, ${when}`, `${stops[Math.floor(stops.length / 2)].toFixed(0)} ms`,
            `median of ${tries}, range ${stops[0].toFixed(0)}–${stops.at(-1).toFixed(0)} ms, all ${stops.map((t) => t.toFixed(0)).join(" ")} (goal < 150)`);
        }
      };
      await ctrlC("fresh program");
      // The same program once it has carried floods, as a user's has: three renders of the text.
      for (let i = 0; i < 3; i++) await runInPane(`cat '${file}'`, `flood-${i}`);
      await ctrlC("after three floods");
    } finally {
      await probe.close();
    }
  }

  // --- memory during a flood --------------------------------------------------------------------
  if (only.has("memory")) {
    await begin();
    const mibOf = (k) => (k / 1024).toFixed(0);
    // RSS every 100 ms while `fn` runs and for `settleMs` after it; the flood's time.
    const sampled = async (fn, settleMs) => {
      const samples = [];
      let sampling = true;
      const sampler = (async () => {
        while (sampling) {
          samples.push({ program: kib(program).rss, web: web ? kib(web).rss : 0 });
          await sleep(100);
        }
      })();
      const start = { program: kib(program).rss, web: web ? kib(web).rss : 0 };
      const ms = await fn();
      const during = samples.length;
      await sleep(settleMs);
      sampling = false;
      await sampler;
      const flood = samples.slice(0, Math.max(1, during));
      const peak = (key) => Math.max(...flood.map((x) => x[key]));
      // RSS at the start, each quarter and the end of the flood: flat after the first quarter is a bound.
      const course = (key) => [0, 0.25, 0.5, 0.75, 1].map((f) => mibOf(flood[Math.min(flood.length - 1, Math.round(f * (flood.length - 1)))][key])).join(" → ");
      const after = samples.at(-1);
      return { ms, start, peak, course, after };
    };
    const settleMs = 5000;
    const inPane = await sampled(() => runInPane(`head -c ${floodMiB}M /dev/zero | tr '\\0' x | fold -w 159`, "flood-done", 3600000), settleMs);
    row(`flood of ${floodMiB} MiB of plain lines in the pane`, `${rate(floodMiB, inPane.ms).toFixed(1)} MiB/s`);
    row("peak memory of the program during it", `${mibOf(inPane.peak("program"))} MiB`, `start → quarters → end: ${inPane.course("program")} MiB`);
    if (web) {
      row("peak memory of the web process during it", `${mibOf(inPane.peak("web"))} MiB`,
        `start → quarters → end: ${inPane.course("web")} MiB; ${settleMs / 1000} s after: ${mibOf(inPane.after.web)} MiB (start ${mibOf(inPane.start.web)})`);
    }
    // xterm.js alone in the same web view (in a terminal of its own beside the pane), the same
    // lines. Started, then polled: a large flood outlasts one request's time limit.
    const aloneIn = async () => {
      await d.exec(`${xtermSource}
      ;const [mib] = arguments;
      window.__aloneMs = undefined;
      const done = (ms) => { window.__aloneMs = ms; };
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:0;top:0;z-index:99;background:#000;width:800px;height:600px';
      document.body.appendChild(host);
      const term = new globalThis.Terminal({ fontFamily: 'JetBrains Mono, Menlo, Consolas, monospace', fontSize: 14, scrollback: 10000 });
      term.open(host);
      const line = 'x'.repeat(159) + '\\r\\n';
      const chunk = new TextEncoder().encode(line.repeat(Math.floor(65536 / line.length)));
      const t0 = performance.now();
      let left = mib * 1024 * 1024;
      const next = () => {
        if (left <= 0) return requestAnimationFrame(() => { const ms = performance.now() - t0; term.dispose(); host.remove(); done(ms); });
        left -= chunk.length;
        term.write(chunk, next);
      };
      next();`, [floodMiB]);
      return until("xterm.js alone to take the flood", () => d.exec("return window.__aloneMs;"), 3600000, 500);
    };
    const aloneFlood = await sampled(aloneIn, settleMs);
    if (web) {
      row(`the same lines into xterm.js alone, same web view`, `${rate(floodMiB, aloneFlood.ms).toFixed(1)} MiB/s`);
      row("peak memory of the web process during it", `${mibOf(aloneFlood.peak("web"))} MiB`,
        `start → quarters → end: ${aloneFlood.course("web")} MiB; ${settleMs / 1000} s after: ${mibOf(aloneFlood.after.web)} MiB`);
    } else {
      row("peak memory of the web process during it", "not found");
    }
  }
} finally {
  await d.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}
