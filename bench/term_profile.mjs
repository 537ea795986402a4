// Where the page's time goes while a pane takes in a flood: `cat` of the coloured text of the
// render benchmark in a pane of the real window, with every method of the pane's emulator (its
// services, renderer, viewport and their parts, found from the terminal down) timed in the page.
// Prints the methods by their own time (calls they make counted apart) and by their whole time,
// beside the flood's wall-clock time and the web process's CPU time. The timing slows what it
// measures: read the shares, not the speeds. QL_BENCH_QUICK=1 runs a small flood.
import fs from "node:fs";
import path from "node:path";

import { mixedOutput } from "./lib/mixed_output.mjs";
import { cpuMs, webProcessOf } from "./lib/proc.mjs";
import { Desktop } from "../tests/e2e/lib/desktop_harness.mjs";
import { Panes, startWithLocalPane, until } from "../tests/e2e/lib/panes.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const mib = quick ? 2 : 16;
const top = Number(process.env.QL_TOP) || 30;

// Runs in the page: finds the pane's emulator through the view that holds it and wraps the
// methods of every object reachable from it (instances only, this terminal alone).
const instrument = `
  const host = document.querySelector('.terminal-host');
  const fiberKey = Object.keys(host).find((k) => k.startsWith('__reactFiber'));
  let term = null;
  for (let f = host[fiberKey]; f && !term; f = f.return) {
    for (let h = f.memoizedState; h && typeof h === 'object' && 'next' in h && !term; h = h.next) {
      const v = h.memoizedState && h.memoizedState.current;
      if (v && v.term && v.term._core) term = v.term;
    }
  }
  if (!term) return 'no emulator found';
  const stats = new Map();
  const stack = [];
  const now = () => performance.now();
  const wrapped = new WeakSet();
  const wraps = [];
  const isInstance = (v) => v && typeof v === 'object' && !(v instanceof Node) && !ArrayBuffer.isView(v) &&
    !Array.isArray(v) && Object.getPrototypeOf(v) !== Object.prototype && !(v instanceof Map) && !(v instanceof Set);
  const visit = (obj, depth) => {
    if (!isInstance(obj) || wrapped.has(obj) || depth > 5) return;
    wrapped.add(obj);
    const cls = obj.constructor && obj.constructor.name || '?';
    for (let p = Object.getPrototypeOf(obj); p && p !== Object.prototype; p = Object.getPrototypeOf(p)) {
      for (const k of Object.getOwnPropertyNames(p)) {
        if (k === 'constructor' || Object.prototype.hasOwnProperty.call(obj, k)) continue;
        const d = Object.getOwnPropertyDescriptor(p, k);
        if (!d || typeof d.value !== 'function') continue;
        const f = d.value, name = cls + '.' + k;
        wraps.push([obj, k, name]);
        obj[k] = function (...a) {
          const t0 = now();
          stack.push(0);
          try { return f.apply(this, a); } finally {
            const dt = now() - t0, inner = stack.pop();
            let s = stats.get(name);
            if (!s) stats.set(name, (s = { n: 0, total: 0, self: 0 }));
            s.n++; s.total += dt; s.self += dt - inner;
            if (stack.length) stack[stack.length - 1] += dt;
          }
        };
      }
    }
    for (const k of Object.keys(obj)) {
      let v;
      try { v = obj[k]; } catch { continue; }
      if (v && typeof v === 'object' && 'value' in v && isInstance(v.value)) visit(v.value, depth + 1); // MutableDisposable
      visit(v, depth + 1);
    }
  };
  visit(term._core, 0);
  window.__qlProfile = { stats, wraps };
  return 'ok';`;

// After a short flood: the methods called several times per line go back to the emulator's own,
// since timing each of them would cost more than they do (their time counts in their callers').
const keepCoarse = `
  const { stats, wraps } = window.__qlProfile;
  let undone = 0;
  for (const [obj, k, name] of wraps) {
    const s = stats.get(name);
    if (s && s.n > arguments[0]) { delete obj[k]; undone++; }
  }
  stats.clear();
  return undone;`;


const d = new Desktop();
const p = new Panes(d);
try {
  d.makeProfile();
  const file = path.join(d.dirs.HOME, "mixed.txt");
  fs.writeFileSync(file, mixedOutput(mib * 1024 * 1024));
  const small = path.join(d.dirs.HOME, "small.txt");
  fs.writeFileSync(small, mixedOutput(1024 * 1024));
  await startWithLocalPane(d, p);
  const clip = async () => (await d.invoke("clipboard:read_text", {})).ok;
  const osc52 = (text) => `printf '\\033]52;c;%s\\007' "$(printf %s '${text}' | base64)"`;
  const web = webProcessOf(d.programPid());
  const run = async (marker, what = file) => {
    await d.invoke("clipboard:write_text", { text: "-" });
    const t0 = performance.now();
    await p.type(0, `cat '${what}'; ${osc52(marker)}\uE007`);
    await until(marker, async () => (await clip()) === marker, 900000, 10);
    return performance.now() - t0;
  };
  await run("warm"); // the engine compiles the hot paths
  const cpu0 = cpuMs(web, web);
  const plain = await run("plain");
  const plainCpu = cpuMs(web, web) - cpu0;
  const ok = await d.exec(instrument);
  if (ok !== "ok") throw new Error(ok);
  await run("calibrate", small);
  const undone = await d.exec(keepCoarse, [4 * 1024 * 1024 / 150]);
  const cpu1 = cpuMs(web, web);
  const timed = await run("timed");
  const timedCpu = cpuMs(web, web) - cpu1;
  const stats = await d.exec(`return [...window.__qlProfile.stats].map(([k, s]) => [k, s.n, s.total, s.self]);`);
  console.log(`${mib} MiB of coloured text: untimed ${(mib / (plain / 1000)).toFixed(1)} MiB/s, the page's thread busy ${(100 * plainCpu / plain).toFixed(0)}% of it`);
  console.log(`timed (${undone} methods of several calls a line left untimed): ${(timed / 1000).toFixed(1)} s, the page's thread busy ${(timedCpu / 1000).toFixed(1)} s of it`);
  const table = (title, col) => {
    console.log(`\n${title}`);
    for (const [k, n, total, self] of [...stats].sort((a, b) => b[col] - a[col]).slice(0, top)) {
      console.log(`${(col === 3 ? self : total).toFixed(0).padStart(8)} ms ${(100 * (col === 3 ? self : total) / timed).toFixed(1).padStart(5)}%  ${String(n).padStart(9)} calls  ${k}`);
    }
  };
  table("own time (share of the flood's wall-clock time)", 3);
  table("whole time", 2);
} finally {
  await d.stop();
}
