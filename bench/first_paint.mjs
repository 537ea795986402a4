// Start to first paint of the main window, without any test driver: the program is started
// directly on its own Xvfb display, and the screen is read back (xwd) until the page has drawn
// something besides the window's background colour. Median of N cold starts.
// QL_BENCH_QUICK=1 runs fewer starts.
import { spawn, spawnSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop, binary } from "../tests/e2e/lib/desktop_harness.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const starts = quick ? 2 : 9;
const BACKGROUND = [9, 11, 17]; // the main window's colour before the page draws

// Pixels of the screen that are neither black (no window yet) nor the window's background.
function drawnPixels(display) {
  const r = spawnSync("xwd", ["-root", "-silent", "-display", display], { maxBuffer: 64 * 1024 * 1024 });
  const buf = r.stdout;
  if (!buf || buf.length < 100) return 0;
  const headerSize = buf.readUInt32BE(0);
  const ncolors = buf.readUInt32BE(76);
  const bpp = buf.readUInt32BE(44) / 8;
  const start = headerSize + ncolors * 12;
  let drawn = 0;
  for (let i = start; i + 2 < buf.length; i += bpp * 7) {
    // 32-bit pixels, least significant byte first: blue, green, red.
    const b = buf[i], g = buf[i + 1], rr = buf[i + 2];
    if (rr + g + b === 0) continue;
    if (Math.abs(rr - BACKGROUND[0]) + Math.abs(g - BACKGROUND[1]) + Math.abs(b - BACKGROUND[2]) < 6) continue;
    drawn++;
  }
  return drawn;
}

const d = new Desktop();
try {
  d.makeProfile();
  await d.start(); // Xvfb and the session bus; the driver it also starts is not used here
  const times = [];
  for (let i = 0; i < starts; i++) {
    const t0 = performance.now();
    const child = spawn(binary, [], { env: d.env, stdio: "ignore" });
    let ms = null;
    while (performance.now() - t0 < 20000) {
      if (drawnPixels(d.env.DISPLAY) > 200) {
        ms = performance.now() - t0;
        break;
      }
    }
    child.kill("SIGTERM");
    await new Promise((r) => child.once("exit", r));
    await sleep(300);
    if (ms === null) throw new Error("the window never drew");
    times.push(ms);
  }
  times.sort((a, b) => a - b);
  console.log(`first paint of the main window: median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, ` +
    `best ${times[0].toFixed(0)} ms, worst ${times.at(-1).toFixed(0)} ms over ${starts} starts`);
} finally {
  await d.stop();
}
