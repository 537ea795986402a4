// A long working day in the real program under Xvfb, printed with its peer:
//   one    one pane running agent-like output (bench/agent_like.mjs) for some minutes, beside
//          xterm.js alone drawn in the same web view fed the very same writes at the same times:
//          the web process's memory at the start, its peak, its end and its slope per hour
//   long   12 tabs of 3 panes, half local shells and half SSH to a loopback OpenSSH server, each
//          running agent-like output (a spinner redrawn with \r, coloured tool lines, diff blocks,
//          step boxes, bursts and pauses) for QL_MINUTES (20) at QL_PACE (1) times an agent's
//          pace; every 20 s the web process's memory and the time the page takes to answer a
//          script; start, peak, end and slope per hour once the scrollbacks are full; then every
//          tab closed with Ctrl+Shift+W and the memory after.
// Goals: slope below 100 MB/h once the scrollbacks are full, every answer under 1 s, closing all
// tabs returns within 200 MB of the start. Each part runs in a program started afresh.
// QL_BENCH_QUICK=1 runs two tabs for half a minute, to check that it all works; QL_ONLY=one,long picks parts;
// QL_TABS (12) and QL_SETTLE_S (30: how long the memory is sampled after closing) change the long part.
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { agentSteps } from "./lib/agent_output.mjs";
import { kib, webProcessOf } from "./lib/proc.mjs";
import { Desktop, sourceDir } from "../tests/e2e/lib/desktop_harness.mjs";
import { Panes, openMainWindow, startWithLocalPane, until } from "../tests/e2e/lib/panes.mjs";
import { Sshd } from "../tests/e2e/lib/sshd.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const minutes = Number(process.env.QL_MINUTES) || (quick ? 0.5 : 20);
const oneMinutes = Number(process.env.QL_ONE_MINUTES) || (quick ? 0.25 : 5);
const pace = Number(process.env.QL_PACE) || 1;
const tabCount = Number(process.env.QL_TABS) || (quick ? 2 : 12);
const settleMs = (Number(process.env.QL_SETTLE_S) || (quick ? 5 : 30)) * 1000;
const sampleMs = (quick ? 5 : 20) * 1000;
const scrollback = 10000;
const only = new Set((process.env.QL_ONLY || "one,long").split(","));
const agent = path.join(sourceDir, "bench/agent_like.mjs");

const mib = (k) => k / 1024;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const row = (what, figure, note = "") => console.log(`${what.padEnd(48)} ${String(figure).padStart(14)}  ${note}`);
// A robust slope of MiB over hours: the median of the slopes between every two samples, so that
// the drops of the collections (a sawtooth) do not tilt it as they would a least squares fit.
const slopePerHour = (samples) => {
  if (samples.length < 2) return NaN;
  const slopes = [];
  for (let i = 0; i < samples.length; i++)
    for (let j = i + 1; j < samples.length; j++) slopes.push((samples[j].web - samples[i].web) / ((samples[j].t - samples[i].t) / 3600000));
  return median(slopes);
};
// How far the samples swing about that slope: the range of what is left once it is taken away.
const swing = (samples, slope) => {
  const rest = samples.map((s) => s.web - slope * (s.t / 3600000));
  return Math.max(...rest) - Math.min(...rest);
};
// Lines per second one agent writes at this pace: how soon its pane's scrollback is full.
const linesPerSecond = (() => {
  let lines = 0, ms = 0;
  for (let seed = 1; seed <= 20; seed++) {
    for (const [wait, text] of agentSteps(seed, pace)) ms += wait, lines += (text.match(/\n/g) || []).length;
  }
  return lines / (ms / 1000);
})();
const fullAfterMs = ((scrollback + 100) / linesPerSecond) * 1000;

// The web process's RSS every `every` ms while `running()` says so; and how long the page took to
// answer each time, through the driver, as a user's script would wait.
async function sampleWhile(d, web, durationMs, every, onSample = () => {}) {
  const samples = [];
  const t0 = performance.now();
  for (;;) {
    const t = performance.now() - t0;
    const a0 = performance.now();
    const nodes = await d.exec("return document.getElementsByTagName('*').length");
    const answer = performance.now() - a0;
    const s = { t, web: mib(kib(web).rss), answer, nodes };
    samples.push(s);
    onSample(s);
    if (t >= durationMs) return samples;
    await sleep(Math.min(every, Math.max(0, durationMs - (performance.now() - t0))));
  }
}

function report(label, samples, steadyFrom) {
  const steady = samples.filter((s) => s.t >= steadyFrom);
  const peak = Math.max(...samples.map((s) => s.web));
  const fitted = steady.length >= 3 ? steady : samples.slice(Math.floor(samples.length / 2));
  const slope = slopePerHour(fitted);
  row(`${label}: web process start / peak / end`, `${samples[0].web.toFixed(0)} / ${peak.toFixed(0)} / ${samples.at(-1).web.toFixed(0)} MiB`,
    `${samples.length} samples over ${(samples.at(-1).t / 60000).toFixed(1)} min`);
  row(`${label}: slope`, `${slope.toFixed(0)} MiB/h`,
    (steady.length >= 3 ? `from ${(steadyFrom / 60000).toFixed(1)} min on, the scrollbacks full` : "over the second half (the scrollbacks not yet full)") +
      `; median of pairwise slopes, ${fitted.length} samples`);
  row(`${label}: swing about the slope`, `${swing(fitted, slope).toFixed(0)} MiB`, `the sawtooth's amplitude, min ${Math.min(...fitted.map((s) => s.web)).toFixed(0)}, max ${Math.max(...fitted.map((s) => s.web)).toFixed(0)} MiB`);
  if (process.env.QL_SAMPLES) fs.appendFileSync(process.env.QL_SAMPLES, JSON.stringify({ label, steadyFrom, samples }) + "\n");
  return { peak, slope, start: samples[0].web, end: samples.at(-1).web };
}

let failed = false;

// --- one pane beside xterm.js alone ----------------------------------------------------------
if (only.has("one")) {
  const durationMs = oneMinutes * 60000;
  const every = quick ? 5000 : 10000;
  const seed = 4242;
  {
    const d = new Desktop();
    const p = new Panes(d);
    try {
      d.makeProfile();
      await startWithLocalPane(d, p);
      const web = webProcessOf(d.programPid());
      await p.type(0, `${process.execPath} ${agent} ${seed} ${pace}\uE007`);
      const samples = await sampleWhile(d, web, durationMs, every);
      report(`one pane, agent output x${pace}`, samples, fullAfterMs);
    } finally {
      await d.stop();
    }
  }
  {
    const d = new Desktop();
    try {
      d.makeProfile();
      await d.start();
      await openMainWindow(d);
      const web = webProcessOf(d.programPid());
      const xtermSource = fs.readFileSync(path.join(sourceDir, "frontend/node_modules/@xterm/xterm/lib/xterm.js"), "utf8");
      // The pane's size and options, the same steps at the same times: each step one write.
      await d.exec(`${xtermSource}
        ;const [seed, pace] = arguments;
        const agentSteps = ${agentSteps.toString()};
        const host = document.createElement('div');
        host.style.cssText = 'position:fixed;left:0;top:0;z-index:99;background:#000;width:1000px;height:700px';
        document.body.appendChild(host);
        const term = new globalThis.Terminal({ fontFamily: 'JetBrains Mono, Menlo, Consolas, monospace', fontSize: 14, scrollback: ${scrollback}, allowProposedApi: true });
        term.open(host);
        let round = 0, steps = agentSteps(seed * 7919, pace), at = 0;
        const next = () => {
          if (at >= steps.length) { steps = agentSteps(seed * 7919 + ++round, pace); at = 0; }
          const [wait, text] = steps[at++];
          setTimeout(() => { if (text) term.write(text); next(); }, wait);
        };
        next();`, [seed, pace]);
      const samples = await sampleWhile(d, web, durationMs, every);
      report(`xterm.js alone, same writes`, samples, fullAfterMs);
    } finally {
      await d.stop();
    }
  }
}

// --- a long day of 36 panes ------------------------------------------------------------------
if (only.has("long")) {
  const durationMs = minutes * 60000;
  const sshd = new Sshd();
  const d = new Desktop();
  const p = new Panes(d);
  try {
    await sshd.start();
    d.makeProfile();
    const sshTabs = tabCount / 2;
    // Every SSH pane, split ones too, starts the agent on connect (the server's startup line).
    d.writeServers(`version = 1

${sshd.serverToml("lo", "loopback")}startup = "${process.execPath} ${agent} $$ ${pace}"

[settings]
pinnedServers = [${Array(sshTabs).fill('"lo"').join(", ")}]
autoReconnect = false
`);
    await d.start();
    await openMainWindow(d);
    const web = webProcessOf(d.programPid());
    const before = mib(kib(web).rss);
    await until("the SSH tabs", async () => (await p.count()) === sshTabs && (await p.connected()), 60000);
    const tabs = () => d.exec("return document.querySelectorAll('.ttab').length");
    const activate = (i) => d.exec(`document.querySelectorAll('.ttab')[arguments[0]].dispatchEvent(
      new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, isPrimary: true, pointerId: 1 }));
      window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0, isPrimary: true, pointerId: 1 }));`, [i]);
    // Splits the active pane of the tab shown: its toolbar's first (right) or second (down) button.
    const split = (which) => d.exec(`const panes = [...document.querySelectorAll('.terminal-wrap')].filter((w) => w.offsetParent);
      const active = panes.find((w) => w.classList.contains('focused')) || panes[0];
      active.querySelectorAll('.pane-toolbar button')[arguments[0]].click();`, [which]);
    const typeActive = async (text) => {
      const el = await d.http("GET", d.s("/element/active"));
      await d.http("POST", d.s(`/element/${Object.values(el)[0]}/value`), { text });
    };
    const settled = async (n) => {
      try {
        await until(`${n} connected panes`, async () => (await p.count()) === n && (await p.connected()), 60000);
      } catch (e) {
        const seen = await d.exec(`const n = (s) => document.querySelectorAll(s).length;
          return { panes: n('.terminal-wrap'), tabs: n('.ttab'), connecting: n('.connecting-overlay'), retrying: n('.retry-pill'),
            ended: [...document.querySelectorAll('.reconnect-overlay')].map((o) => o.textContent) };`);
        throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
      }
    };
    let panes = sshTabs;
    for (let i = 0; i < sshTabs; i++) {
      await activate(i);
      await split(0), panes++;
      await settled(panes);
      await split(1), panes++;
      await settled(panes);
    }
    const typeAgent = async () => {
      await until("the new pane's input", () => d.exec("return document.activeElement?.classList.contains('xterm-helper-textarea')"));
      await typeActive(`${process.execPath} ${agent} $$ ${pace}\uE007`);
    };
    for (let i = sshTabs; i < tabCount; i++) {
      await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 't', code: 'KeyT', ctrlKey: true, bubbles: true, cancelable: true }))");
      await settled(++panes);
      await typeAgent();
      await split(0);
      await settled(++panes);
      await typeAgent();
      await split(1);
      await settled(++panes);
      await typeAgent();
    }
    if ((await tabs()) !== tabCount || panes !== tabCount * 3) throw new Error(`opened ${await tabs()} tabs of ${panes} panes`);
    console.log(`${panes} panes in ${tabCount} tabs, agent output at ${pace}x (${linesPerSecond.toFixed(1)} lines/s each), ` +
      `${minutes} min; the scrollbacks full after about ${(fullAfterMs / 60000).toFixed(1)} min; web process before the panes: ${before.toFixed(0)} MiB`);
    // The user moves between tabs now and then, so every tab is drawn some of the time.
    let shown = 0;
    const samples = await sampleWhile(d, web, durationMs, sampleMs, (s) => {
      console.log(`  ${(s.t / 60000).toFixed(1).padStart(5)} min  web ${s.web.toFixed(0).padStart(6)} MiB  answer ${s.answer.toFixed(0).padStart(5)} ms  ${s.nodes} elements`);
      void activate((shown = (shown + 1) % tabCount)).catch(() => {});
    });
    const figures = report(`${panes} panes`, samples, fullAfterMs);
    const answers = samples.map((s) => s.answer);
    row("page's answer to a script", `${median(answers).toFixed(0)} ms`, `median; worst ${Math.max(...answers).toFixed(0)} ms`);

    // Every tab closed as the user does: Ctrl+Shift+W in the pane closes it.
    // Each close timed from the key until the pane is gone from the page.
    const c0 = performance.now();
    const closes = [];
    for (let left = await p.count(), i = 0; left > 0; i++) {
      if (i > panes * 20) throw new Error("Ctrl+Shift+W did not close every pane");
      const k0 = performance.now();
      await d.exec(`const panes = [...document.querySelectorAll('.terminal-wrap')].filter((w) => w.offsetParent);
        const pane = panes.find((w) => w.classList.contains('focused')) || panes[0];
        pane?.querySelector('.xterm-helper-textarea').dispatchEvent(
          new KeyboardEvent('keydown', { key: 'W', code: 'KeyW', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));`);
      let now = left;
      await until("the pane closed", async () => (now = await p.count()) < left, 10000, 20).catch(() => {});
      if (now < left) closes.push((performance.now() - k0) / (left - now));
      left = now;
    }
    const closeMs = performance.now() - c0;
    if (closes.length) row("one pane closed", `${median(closes).toFixed(0)} ms`, `median; ${Math.min(...closes).toFixed(0)}–${Math.max(...closes).toFixed(0)} ms over ${closes.length}`);
    const settle = await sampleWhile(d, web, settleMs, 5000);
    if (process.env.QL_SAMPLES) fs.appendFileSync(process.env.QL_SAMPLES, JSON.stringify({ label: "closed", samples: settle }) + "\n");
    const afterClose = settle.at(-1).web;
    row("all tabs closed with Ctrl+Shift+W", `${closeMs.toFixed(0)} ms`, `web process ${afterClose.toFixed(0)} MiB after ${(settle.at(-1).t / 1000).toFixed(0)} s (start ${figures.start.toFixed(0)})`);
    const goals = [
      [`slope below 100 MiB/h`, figures.slope < 100],
      [`every answer under 1 s`, Math.max(...answers) < 1000],
      [`after closing within 200 MiB of the start`, afterClose - figures.start < 200],
    ];
    for (const [what, met] of goals) row(`goal: ${what}`, met ? "met" : "NOT MET");
  } catch (e) {
    failed = true;
    console.error(e);
  } finally {
    await d.stop();
    await sshd.dispose();
  }
}
if (failed) process.exit(1);
