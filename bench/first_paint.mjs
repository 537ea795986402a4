// Start to first paint of the main window, without any test driver: the program is started
// directly on its own Xvfb display, and the screen is read back (ImageMagick's import) until the page has drawn
// something besides the window's background colour. Median of N cold starts.
// QL_BENCH_QUICK=1 runs fewer starts.
import { spawn, spawnSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop, binary } from "../tests/e2e/lib/desktop_harness.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const starts = Number(process.env.QL_STARTS) || (quick ? 2 : 9);
const BACKGROUND = [9, 11, 17]; // the main window's colour before the page draws

// Pixels of the screen that are neither black (no window yet) nor the window's background.
function drawnPixels(display) {
  const r = spawnSync("import", ["-display", display, "-window", "root", "-depth", "8", "rgb:-"], { maxBuffer: 64 * 1024 * 1024 });
  const buf = r.stdout;
  if (!buf) return { shown: 0, drawn: 0 };
  let drawn = 0, shown = 0;
  for (let i = 0; i + 2 < buf.length; i += 3 * 7) {
    const [red, g, b] = [buf[i], buf[i + 1], buf[i + 2]];
    if (red + g + b === 0) continue;
    shown++;
    if (Math.abs(red - BACKGROUND[0]) + Math.abs(g - BACKGROUND[1]) + Math.abs(b - BACKGROUND[2]) < 6) continue;
    drawn++;
  }
  return { shown, drawn };
}

const d = new Desktop();
try {
  d.makeProfile();
  await d.start(); // Xvfb and the session bus; the driver it also starts is not used here
  const times = [];
  const shownTimes = [];
  for (let i = 0; i < starts; i++) {
    const t0 = performance.now();
    const child = spawn(binary, [], { env: d.env, stdio: "ignore" });
    let ms = null, shownMs = null;
    while (performance.now() - t0 < 20000) {
      const px = drawnPixels(d.env.DISPLAY);
      if (shownMs === null && px.shown > 1000) shownMs = performance.now() - t0;
      if (px.drawn > 200) {
        ms = performance.now() - t0;
        break;
      }
    }
    child.kill("SIGTERM");
    await new Promise((r) => child.once("exit", r));
    await sleep(300);
    if (ms === null) throw new Error("the window never drew");
    times.push(ms);
    shownTimes.push(shownMs ?? ms);
  }
  times.sort((a, b) => a - b);
  shownTimes.sort((a, b) => a - b);
  console.log(`main window on screen (its background colour): median ${shownTimes[Math.floor(starts / 2)].toFixed(0)} ms`);
  console.log(`first paint of the main window: median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, ` +
    `best ${times[0].toFixed(0)} ms, worst ${times.at(-1).toFixed(0)} ms over ${starts} starts`);
} finally {
  await d.stop();
}
