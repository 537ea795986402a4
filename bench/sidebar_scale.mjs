// The server sidebar with ten thousand saved servers beside the same program with ten, each in
// its real window under Xvfb, driven with real X key events (xdotool through XTest) in rounds that
// alternate the two programs:
//   search keystroke  a key typed into the sidebar's search field, from the X event to the end of
//                     the frame that draws the filtered list (the page's clock for the frame, the
//                     wall clock just before the key is sent), from the page's keydown to it, and
//                     from the keydown to the list rendered (the page's own work for the key);
//   memory            the web process's resident memory once each program has shown its list and
//                     again after the searches, and the number of elements in the page.
// Goals: a keystroke under 50 ms with ten thousand servers; the page's memory with them under 2x
// the memory with ten. QL_BENCH_QUICK=1 runs one short round to check that it works.
import { spawnSync } from "node:child_process";

import { Desktop } from "../tests/e2e/lib/desktop_harness.mjs";
import { until } from "../tests/e2e/lib/panes.mjs";
import { kib, webProcessOf } from "./lib/proc.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const rounds = quick ? 1 : 5;
// Narrows the list, then widens it back: every key changes what the list shows.
const keys = quick ? ["s", "9", "BackSpace", "BackSpace"] : ["s", "e", "r", "v", "9", "9", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs) => `${median(xs).toFixed(1)} ms (range ${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)})`;

if (spawnSync("xdotool", ["--version"]).status !== 0) throw new Error("xdotool is needed for real X key events");

function serversToml(count) {
  const entry = (i) => `[[servers]]\nid = "s${i}"\nname = "server-${i}"\n${i % 3 ? `folder = "team ${i % 40}"\n` : ""}host = "node-${i}.example.internal"\nuser = "deploy"\ntags = ["prod", "eu-west"]\n`;
  const folders = Array.from({ length: 40 }, (_, f) => `[[folders]]\nname = "team ${f}"\n`).join("\n");
  return `version = 1\n\n[settings]\nrestoreSessions = false\n\n${folders}\n${Array.from({ length: count }, (_, i) => entry(i)).join("\n")}`;
}

async function openProgram(count) {
  const d = new Desktop();
  d.makeProfile();
  d.writeServers(serversToml(count));
  await d.start();
  await d.newSession([]);
  const js = (script, ...args) => d.exec(script, args);
  await until("the page's host interface", () => js("return !!window.__QUORLANE__"));
  await js("localStorage.setItem('quorlane.locale', 'en'); location.reload();");
  await until("the list", () => js("return document.querySelector('.section-count')?.textContent === arguments[0]", String(count)), 120000);
  const env = d.env;
  const xdo = (...args) => spawnSync("xdotool", args, { env, encoding: "utf8", timeout: 10000 });
  const windowId = xdo("search", "--onlyvisible", "--class", "quorlane").stdout.split("\n").filter(Boolean)[0];
  if (!windowId) throw new Error("no program window");
  const [input] = await d.http("POST", d.s("/elements"), { using: "css selector", value: ".sidebar-search input" });
  await d.http("POST", d.s(`/element/${Object.values(input)[0]}/click`), {});
  // For each keydown in the search field: when the list has rendered its result (the list renders
  // within the key's own input event; a listener on the window runs after the page's own), and
  // the end of the frame that draws it (a task queued from that frame's animation callback runs
  // once the frame is painted).
  await js(`window.__searchFrames = [];
    const now = () => performance.timeOrigin + performance.now();
    document.querySelector('.sidebar-search input').addEventListener('keydown', (e) => {
      const entry = { keydown: performance.timeOrigin + e.timeStamp, handled: 0, frame: 0 };
      window.__searchFrames.push(entry);
      requestAnimationFrame(() => setTimeout(() => { entry.frame = now(); }, 0));
    }, true);
    window.addEventListener('input', () => {
      const last = window.__searchFrames.at(-1);
      if (last && !last.handled) last.handled = now();
    });`);
  return { d, js, xdo, windowId, count, x: [], page: [], work: [] };
}

async function typeKeys(p) {
  p.xdo("windowfocus", "--sync", p.windowId);
  for (const key of keys) {
    const before = await p.js("return window.__searchFrames.length");
    const sent = performance.timeOrigin + performance.now();
    p.xdo("key", key);
    const entry = await until(`the frame after ${key}`, async () => {
      const e = await p.js("return window.__searchFrames[arguments[0]] ?? null", before);
      return e && e.frame ? e : null;
    }, 30000, 2);
    p.x.push(entry.frame - sent);
    p.page.push(entry.frame - entry.keydown);
    if (entry.handled) p.work.push(entry.handled - entry.keydown);
  }
}

async function memory(p) {
  const web = webProcessOf(p.d.programPid());
  const elements = await p.js("return document.getElementsByTagName('*').length");
  return { rss: kib(web).rss / 1024, elements };
}

const small = await openProgram(10);
const large = await openProgram(10000);
try {
  const settled = { small: await memory(small), large: await memory(large) };
  for (let r = 0; r < rounds; ++r) {
    await typeKeys(small);
    await typeKeys(large);
  }
  const after = { small: await memory(small), large: await memory(large) };
  for (const p of [small, large]) {
    console.log(`${p.count} servers: search keystroke, X event to the frame drawn ${spread(p.x)}; keydown to that frame ${spread(p.page)}; ` +
      `keydown to the list rendered ${spread(p.work)} (${p.x.length} keys in ${rounds} rounds)`);
  }
  for (const [when, m] of [["after the list showed", settled], ["after the searches", after]]) {
    console.log(`web process memory ${when}: ${m.small.rss.toFixed(0)} MiB with 10 servers (${m.small.elements} elements), ` +
      `${m.large.rss.toFixed(0)} MiB with 10000 (${m.large.elements} elements): ${(m.large.rss / m.small.rss).toFixed(2)}x`);
  }
  console.log(`goals: a keystroke under 50 ms with 10000 servers (median ${median(large.x).toFixed(1)} ms); memory under 2x (${(after.large.rss / after.small.rss).toFixed(2)}x). The machine may be shared.`);
} finally {
  await small.d.stop();
  await large.d.stop();
}
