// A local shell pane in the real program under Xvfb:
// - render throughput: a file of mixed text and colour sequences printed with cat, timed until the
//   emulator has parsed its last sequence (an OSC 52 clipboard write the pane carries out);
// - keystroke to echo: one character typed into the pane's input at a time, echoed back
//   by the terminal (cat in canonical mode); timed in the page until the echo has been written into
//   the emulator and the next frame is drawn.
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "../tests/e2e/lib/desktop_harness.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const megabytes = quick ? 1 : 24;
const keystrokes = quick ? 10 : 200;

async function until(what, fn, ms = 60000, step = 20) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(step);
  }
}

function mixedOutput(bytes) {
  const words = ["build", "ok", "warning:", "src/terminal/pane.ts", "42", "✓", "한국어", "error", "--", "0x7f"];
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    let line = "";
    for (let w = 0; w < 12; w++) {
      const c = 30 + ((i + w) % 8);
      line += (w % 3 === 0 ? `\x1b[1;${c}m` : `\x1b[${c}m`) + words[(i * 7 + w) % words.length] + "\x1b[0m ";
    }
    line += `\x1b[38;5;${i % 256}m#${i}\x1b[0m\n`;
    lines.push(line);
    size += Buffer.byteLength(line);
  }
  return lines.join("");
}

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

  await d.invoke("clipboard:write_text", { text: "-" });
  // How fast the output reaches the page, apart from the emulator.
  await d.exec(`window.__arrived = { bytes: 0, first: 0, last: 0 };
    window.__arrivedOff = window.__QUORLANE__.listen('ssh-data', (p) => {
      const a = window.__arrived, now = performance.now();
      if (!a.first) a.first = now;
      a.last = now;
      a.bytes += (p.b64.length * 3) / 4;
    });`);
  const t0 = performance.now();
  await type(`cat '${file}'\uE007`);
  await until("the end of the output", async () => (await clip()) === "render-done", 600000, 10);
  const seconds = (performance.now() - t0) / 1000;
  const mb = Buffer.byteLength(data) / (1024 * 1024);
  const arrived = await d.exec("window.__arrivedOff(); return window.__arrived");
  const arrivedMiB = arrived.bytes / (1024 * 1024);
  const arrivedSeconds = (arrived.last - arrived.first) / 1000;
  console.log(`render: ${mb.toFixed(1)} MiB of mixed text and colour in ${seconds.toFixed(2)} s = ${(mb / seconds).toFixed(1)} MiB/s` +
    ` (output events: ${arrivedMiB.toFixed(1)} MiB over ${arrivedSeconds.toFixed(2)} s)`);

  // One character at a time into cat: the terminal's own echo comes straight back. Drawn means
  // after the emulator's write (queued before this listener's timer) and its next frame.
  await type("clear; cat\uE007");
  await sleep(500);
  const times = [];
  const arrivals = [];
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
    arrivals.push(ms[1]);
    await sleep(20);
  }
  times.sort((a, b) => a - b);
  arrivals.sort((a, b) => a - b);
  console.log(`keystroke to echo drawn: median ${pct(times, 50).toFixed(2)} ms, p99 ${pct(times, 99).toFixed(2)} ms over ${times.length}` +
    ` (the echo's first output event arrives after a median ${pct(arrivals, 50).toFixed(2)} ms)`);
} finally {
  await d.stop();
}
