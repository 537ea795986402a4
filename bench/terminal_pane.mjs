// A local shell pane in the real program under Xvfb:
// - render throughput: a file of mixed text and colour sequences printed with cat, timed until the
//   emulator has parsed its last sequence (an OSC 52 clipboard write the pane carries out). The
//   first pass runs on a cold page; the page's script engine compiles its hot paths further over
//   the next passes, so the last pass is the steady rate. Two runs apart from the shell and the
//   pump show where the time goes: the same bytes emitted as output events straight into the
//   pane (emulator and delivery), and to a session no pane has (delivery alone);
// - the program's peak memory before and after that output and after a 128 MiB flood, which
//   waits in the shell while the page is behind rather than in the program;
// - keystroke to echo: one character typed into the pane's input at a time, echoed back
//   by the terminal (cat in canonical mode); timed in the page until the echo has been written into
//   the emulator and the next frame is drawn.
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { mixedOutput } from "./lib/mixed_output.mjs";
import { Desktop } from "../tests/e2e/lib/desktop_harness.mjs";
import { until } from "../tests/e2e/lib/panes.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const megabytes = quick ? 1 : 24;
const passes = quick ? 2 : 3;
const keystrokes = quick ? 10 : 200;


const osc52 = (text) => `\x1b]52;c;${Buffer.from(text).toString("base64")}\x07`;
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

const d = new Desktop();
try {
  d.makeProfile();
  const data = mixedOutput(megabytes * 1024 * 1024);
  const file = path.join(d.dirs.HOME, "mixed.txt");
  fs.writeFileSync(file, data + osc52("render-done"));
  await d.start();
  await d.newSession([]);
  await until("the page", () => d.exec("return !!window.__QUORLANE__ && !!document.querySelector('.welcome')"));
  await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
  await until("the session", () => d.exec("return !!document.querySelector('.terminal-wrap') && !document.querySelector('.connecting-overlay')"));
  const [el] = await d.http("POST", d.s("/elements"), { using: "css selector", value: ".terminal-wrap .xterm-helper-textarea" });
  const type = (text) => d.http("POST", d.s(`/element/${Object.values(el)[0]}/value`), { text });
  const clip = async () => (await d.invoke("clipboard:read_text", {})).ok;
  await sleep(500);

  const mb = Buffer.byteLength(data) / (1024 * 1024);
  const rate = (bytes, ms) => `${(bytes / (1024 * 1024) / (ms / 1000)).toFixed(1)} MiB/s`;
  // How fast the output reaches the page, apart from the emulator.
  const countArrivals = () => d.exec(`window.__arrived = { bytes: 0, first: 0, last: 0, sessionId: null };
    window.__arrivedOff?.();
    window.__arrivedOff = window.__QUORLANE__.listen('ssh-data', (p) => {
      const a = window.__arrived, now = performance.now();
      if (!a.first) a.first = now;
      a.last = now;
      a.bytes += p.bytes ? p.bytes.length : (p.b64.length * 3) / 4;
      a.sessionId = p.sessionId;
    });`);
  const arrivals = () => d.exec("return window.__arrived");

  // The program's own peak memory (the web view runs in processes of its own): a flood waits in the
  // shell while the page is behind, so it stays well below the size of the output.
  const peakMiB = () => {
    const status = fs.readFileSync(`/proc/${d.programPid()}/status`, "utf8");
    return (Number(/^VmHWM:\s+(\d+) kB/m.exec(status)[1]) / 1024).toFixed(0);
  };
  console.log(`program peak memory before the output: ${peakMiB()} MiB`);
  let sessionId;
  for (let pass = 1; pass <= passes; pass++) {
    await d.invoke("clipboard:write_text", { text: "-" });
    await countArrivals();
    const t0 = performance.now();
    await type(`cat '${file}'\uE007`);
    await until("the end of the output", async () => (await clip()) === "render-done", 600000, 10);
    const ms = performance.now() - t0;
    const arrived = await arrivals();
    sessionId = arrived.sessionId;
    const label = pass === 1 ? "cold page" : pass === passes ? "steady" : `pass ${pass}`;
    console.log(`render, ${label}: ${mb.toFixed(1)} MiB of mixed text and colour in ${(ms / 1000).toFixed(2)} s = ${(mb / (ms / 1000)).toFixed(1)} MiB/s` +
      ` (output events: ${(arrived.bytes / (1024 * 1024)).toFixed(1)} MiB at ${rate(arrived.bytes, arrived.last - arrived.first)})`);
  }

  console.log(`program peak memory after the output: ${peakMiB()} MiB`);
  {
    // A flood far larger than the queue of events, as `cat` of a big log would make.
    const floodMiB = quick ? 8 : 128;
    await d.invoke("clipboard:write_text", { text: "-" });
    const t0 = performance.now();
    await type(`head -c ${floodMiB}M /dev/zero | tr '\\0' x | fold -w 119; printf '\\033]52;c;%s\\007' "$(printf flood-done | base64)"\uE007`);
    await until("the end of the flood", async () => (await clip()) === "flood-done", 600000, 10);
    const ms = performance.now() - t0;
    console.log(`flood of ${floodMiB} MiB of plain lines at ${rate(floodMiB * 1024 * 1024, ms)}; program peak memory after it: ${peakMiB()} MiB`);
  }

  // The same kind of output as events straight from the back-end's sink: whole lines of the file
  // in chunks of a full output batch, then the end marker.
  let chunk = data.slice(0, 65536);
  chunk = chunk.slice(0, chunk.lastIndexOf("\n") + 1);
  const b64 = Buffer.from(chunk).toString("base64");
  const count = Math.ceil((megabytes * 1024 * 1024) / Buffer.byteLength(chunk));
  const total = count * Buffer.byteLength(chunk);
  for (const [label, id] of [["into the pane, without shell and pump", sessionId], ["delivery alone, to a session without a pane", "no-such-session"]]) {
    await d.invoke("clipboard:write_text", { text: "-" });
    await countArrivals();
    const t0 = performance.now();
    await d.invoke("automation:emit", { event: "ssh-data", count, payload: { sessionId: id, b64 } });
    if (id === sessionId) {
      await d.invoke("automation:emit", { event: "ssh-data", count: 1, payload: { sessionId: id, b64: Buffer.from(osc52("emit-done")).toString("base64") } });
      await until("the end of the events", async () => (await clip()) === "emit-done", 600000, 10);
    } else {
      await until("the last event", async () => (await arrivals()).bytes >= total, 600000, 10);
    }
    console.log(`events ${label}: ${(total / (1024 * 1024)).toFixed(1)} MiB at ${rate(total, performance.now() - t0)}`);
  }
  await d.exec("window.__arrivedOff()");

  // One character at a time into cat: the terminal's own echo comes straight back. Drawn means
  // after the emulator's write (queued before this listener's timer) and its next frame.
  await type("clear; cat\uE007");
  await sleep(500);
  const times = [];
  const echoArrivals = [];
  for (let i = 1; i <= keystrokes; i++) {
    const ms = await d.execAsync(`const done = arguments[0];
      const ta = document.querySelector('.terminal-wrap .xterm-helper-textarea');
      let t0 = 0;
      const off = window.__QUORLANE__.listen('ssh-data', () => {
        off();
        const arrived = performance.now() - t0;
        setTimeout(() => requestAnimationFrame(() => done([performance.now() - t0, arrived])), 0);
      });
      t0 = performance.now();
      ta.dispatchEvent(new InputEvent('input', { data: 'a', inputType: 'insertText', bubbles: true }));`);
    times.push(ms[0]);
    echoArrivals.push(ms[1]);
    await sleep(20);
  }
  times.sort((a, b) => a - b);
  echoArrivals.sort((a, b) => a - b);
  console.log(`keystroke to echo drawn: median ${pct(times, 50).toFixed(2)} ms, p99 ${pct(times, 99).toFixed(2)} ms over ${times.length}` +
    ` (the echo's first output event arrives after a median ${pct(echoArrivals, 50).toFixed(2)} ms)`);
} finally {
  await d.stop();
}
