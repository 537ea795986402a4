// The desktop program's start and bridge, measured through WebKitWebDriver under Xvfb:
//   cold start   launch to first paint of the embedded page (median of N launches)
//   round trip   sequential invoke() calls of a synchronous command
//   events       MiB/s of "ssh-data" payloads (base64 text) delivered to the page
// QL_BENCH_QUICK=1 runs a small version of each, to check that they work.
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "../tests/e2e/lib/desktop_harness.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const launches = quick ? 2 : 10;
const calls = quick ? 100 : 1000;
const eventMiB = quick ? 8 : 128;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const d = new Desktop();
try {
  await d.start();
  const starts = [];
  for (let i = 0; i < launches; ++i) {
    const t0 = Date.now();
    await d.newSession();
    const painted = await d.execAsync(`const done = arguments[0];
      const paint = () => {
        const p = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint")
          || performance.getEntriesByType("paint")[0];
        if (p) return done(performance.timeOrigin + p.startTime);
        requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));
      };
      if (document.readyState === "complete") paint(); else window.addEventListener("load", paint);`);
    starts.push(painted - t0);
    if (i < launches - 1) {
      const pid = d.programPid();
      await d.endSession();
      while (pid && (await import("node:fs")).existsSync(`/proc/${pid}/exe`)) await sleep(20);
    }
  }
  console.log(`cold start to first paint: median ${median(starts).toFixed(0)} ms of ${launches} (${starts.map((s) => s.toFixed(0)).join(", ")})`);

  const rt = await d.execAsync(`const [n, done] = arguments;
    (async () => {
      const h = window.__QUORLANE__;
      await h.invoke("take_initial_cwd");
      const t = performance.now();
      for (let i = 0; i < n; ++i) await h.invoke("take_initial_cwd");
      return (performance.now() - t) / n;
    })().then(done, (e) => done(String(e)));`, [calls]);
  console.log(`bridge round trip: ${Number(rt).toFixed(3)} ms per invoke (${calls} sequential)`);

  const chunk = 64 * 1024;
  const count = Math.round((eventMiB * 1024 * 1024) / chunk);
  const ev = await d.execAsync(`const [count, chunk, done] = arguments;
    const h = window.__QUORLANE__;
    let bytes = 0, seen = 0;
    const b64 = "QUJD".repeat(chunk / 4);
    const t = performance.now();
    const stop = h.listen("ssh-data", (p) => {
      bytes += p.b64.length;
      if (++seen === count) { stop(); done({ ms: performance.now() - t, bytes }); }
    });
    h.invoke("automation:emit", { event: "ssh-data", count, payload: { sessionId: "bench", b64 } }).catch((e) => done({ err: e }));`,
  [count, chunk]);
  if (ev.err) throw new Error(ev.err);
  console.log(`events: ${(ev.bytes / 1048576 / (ev.ms / 1000)).toFixed(1)} MiB/s of ssh-data payloads (${(ev.bytes / 1048576).toFixed(0)} MiB in ${count} events of ${chunk / 1024} KiB)`);
} finally {
  await d.stop();
}
