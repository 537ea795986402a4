// Terminal output end to end, printed side by side in one run (the real program under Xvfb):
//   render     MiB/s of coloured text: `cat` in a pane of the real window; the same bytes written
//              to xterm.js alone in the same web view (the emulator's own limit, no shell, no
//              bridge); and the same file shown by a native terminal (xterm) on the same display
//   ctrl+c     Ctrl+C typed into the pane during a flood, to the next command's output on screen
//   memory     peak memory of the program and of its web process during a flood of plain lines
// QL_BENCH_QUICK=1 runs small amounts, to check that everything works.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { mixedOutput } from "./lib/mixed_output.mjs";
import { Desktop, sourceDir } from "../tests/e2e/lib/desktop_harness.mjs";
import { Panes, until } from "../tests/e2e/lib/panes.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const renderMiB = quick ? 2 : 48;
const floodMiB = quick ? 32 : 1024;


const osc52 = (text) => `printf '\\033]52;c;%s\\007' "$(printf %s '${text}' | base64)"`;
const rate = (mib, ms) => mib / (ms / 1000);
const kib = (pid) => {
  try {
    const s = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    return { rss: Number(/^VmRSS:\s+(\d+)/m.exec(s)[1]), hwm: Number(/^VmHWM:\s+(\d+)/m.exec(s)[1]) };
  } catch {
    return { rss: 0, hwm: 0 };
  }
};
const childrenOf = (pid) => spawnSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).stdout.split("\n").filter(Boolean).map(Number);
const nameOf = (pid) => { try { return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim(); } catch { return ""; } };

const d = new Desktop();
const p = new Panes(d);
const rows = [];
const row = (what, figure, note = "") => {
  rows.push([what, figure, note]);
  console.log(`${what.padEnd(44)} ${figure.padStart(14)}  ${note}`);
};

try {
  d.makeProfile();
  const data = mixedOutput(renderMiB * 1024 * 1024);
  const mib = Buffer.byteLength(data) / (1024 * 1024);
  const file = path.join(d.dirs.HOME, "mixed.txt");
  fs.writeFileSync(file, data);
  await d.start();
  await d.newSession([]);
  await until("the page", () => d.exec("return !!window.__QUORLANE__ && !!document.querySelector('.welcome')"));
  await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
  await until("the session", () => p.connected());
  await sleep(500);
  const clip = async () => (await d.invoke("clipboard:read_text", {})).ok;
  const runInPane = async (command, marker, ms = 900000) => {
    await d.invoke("clipboard:write_text", { text: "-" });
    const t0 = performance.now();
    await p.type(0, `${command}; ${osc52(marker)}\uE007`);
    await until(marker, async () => (await clip()) === marker, ms, 10);
    return performance.now() - t0;
  };

  // --- render ------------------------------------------------------------------------------------
  // Twice: the page's engine compiles the hot paths during the first run.
  let windowMs = Infinity;
  for (let i = 0; i < 2; i++) windowMs = Math.min(windowMs, await runInPane(`cat '${file}'`, `render-${i}`));
  const { cols, rowsN } = await d.exec(`const s = document.querySelector('.terminal-wrap .xterm-screen').getBoundingClientRect();
    return { cols: Math.round(s.width), rowsN: Math.round(s.height) };`);
  // xterm.js alone in the same web view, same size, same font, the same bytes.
  const xtermSource = fs.readFileSync(path.join(sourceDir, "frontend/node_modules/@xterm/xterm/lib/xterm.js"), "utf8");
  const aloneMs = await d.execAsync(`${xtermSource}
    ;const [bytes, width, height, done] = arguments;
    const mixedOutput = ${mixedOutput.toString()};
    const data = new TextEncoder().encode(mixedOutput(bytes));
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:0;top:0;z-index:99;background:#000;width:' + width + 'px;height:' + height + 'px';
    document.body.appendChild(host);
    const T = globalThis.Terminal;
    // The pane's defaults.
    const font = 'JetBrains Mono, Menlo, Consolas, monospace', fontSize = 14;
    const run = (then) => {
      const term = new T({ fontFamily: font, fontSize, scrollback: 10000, allowProposedApi: true });
      term.open(host);
      const cell = term._core._renderService.dimensions.css.cell;
      term.resize(Math.max(2, Math.floor(width / cell.width)), Math.max(1, Math.floor(height / cell.height)));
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
    run(() => run((ms) => { host.remove(); done(ms); }));`, [Buffer.byteLength(data), cols, rowsN]);
  // A native terminal on the same display: its start is measured apart and taken off.
  const xtermRun = (cmd) => {
    const t0 = performance.now();
    const r = spawnSync("xterm", ["-geometry", "160x45", "-e", "sh", "-c", cmd], { env: d.env, stdio: "ignore" });
    if (r.error) return null;
    return performance.now() - t0;
  };
  let nativeMs = null;
  if (spawnSync("sh", ["-c", "command -v xterm"]).status === 0) {
    const startMs = Math.min(xtermRun("true"), xtermRun("true"));
    nativeMs = Math.min(xtermRun(`cat '${file}'`), xtermRun(`cat '${file}'`)) - startMs;
  }
  console.log(`\n${mib.toFixed(1)} MiB of coloured text`);
  row("render: the real window (cat in a pane)", `${rate(mib, windowMs).toFixed(1)} MiB/s`, `${(windowMs / 1000).toFixed(2)} s`);
  row("render: xterm.js alone in the same web view", `${rate(mib, aloneMs).toFixed(1)} MiB/s`, `window / alone = ${(aloneMs / windowMs).toFixed(2)}`);
  row("render: native terminal (xterm)", nativeMs === null ? "not installed" : `${rate(mib, nativeMs).toFixed(1)} MiB/s`);

  // --- Ctrl+C during a flood -------------------------------------------------------------------
  const flood = `yes "$(printf '\\033[3%dmcoloured flood line\\033[0m %s ' 1 a 2 b 3 c 4 d 5 e 6 f)"`;
  const tries = quick ? 1 : 5;
  const stops = [];
  for (let i = 0; i < tries; i++) {
    await d.invoke("clipboard:write_text", { text: "-" });
    await p.type(0, `${flood}\uE007`);
    await sleep(2000);
    const t0 = performance.now();
    await p.type(0, "\uE009c\uE000");
    await p.type(0, `${osc52(`stopped-${i}`)}\uE007`);
    await until("the next command's output", async () => (await clip()) === `stopped-${i}`, 60000, 5);
    stops.push(performance.now() - t0);
  }
  stops.sort((a, b) => a - b);
  row("ctrl+c in a flood, to the next output", `${stops[Math.floor(stops.length / 2)].toFixed(0)} ms`, `median of ${tries}, worst ${stops.at(-1).toFixed(0)} ms`);

  // --- memory during a flood --------------------------------------------------------------------
  const program = d.programPid();
  const web = childrenOf(program).find((c) => nameOf(c).startsWith("WebKitWebProces"));
  const peak = { program: 0, web: 0 };
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      peak.program = Math.max(peak.program, kib(program).rss);
      if (web) peak.web = Math.max(peak.web, kib(web).rss);
      await sleep(100);
    }
  })();
  const before = { program: kib(program).rss, web: web ? kib(web).rss : 0 };
  const floodMs = await runInPane(`head -c ${floodMiB}M /dev/zero | tr '\\0' x | fold -w 159`, "flood-done", 3600000);
  sampling = false;
  await sampler;
  row(`flood of ${floodMiB} MiB of plain lines`, `${rate(floodMiB, floodMs).toFixed(1)} MiB/s`);
  row("peak memory of the program during it", `${(peak.program / 1024).toFixed(0)} MiB`, `${(before.program / 1024).toFixed(0)} MiB before`);
  row("peak memory of the web process during it", web ? `${(peak.web / 1024).toFixed(0)} MiB` : "not found", web ? `${(before.web / 1024).toFixed(0)} MiB before` : "");
} finally {
  await d.stop();
}
