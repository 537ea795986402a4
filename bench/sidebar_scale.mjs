// The server sidebar with ten thousand saved servers beside the same program with ten, each in
// its real window under Xvfb, in rounds that alternate the two programs:
//   search keystroke  a key pressed on the X server (XTest, build/bench/screen_probe) into the
//                     sidebar's search field, timed to the first pixels it changes in the list
//                     (every key narrows or widens what the list shows); beside it the page's
//                     own work for the key, from its keydown to the list rendered;
//   memory            the web process's resident memory once each program has shown its list and
//                     again after the searches, and the number of elements in the page.
// Goals: a keystroke under 50 ms with ten thousand servers; the page's memory with them under 2x
// the memory with ten. QL_BENCH_QUICK=1 runs one short round to check that it works.
import { Probe, bringUp, geometry, median, need, needCommand, screenProbe, spread, windowOf } from "./lib/screen.mjs";
import { kib, webProcessOf } from "./lib/proc.mjs";
import { Desktop } from "../tests/e2e/lib/desktop_harness.mjs";
import { reloadPage, until } from "../tests/e2e/lib/panes.mjs";

const quick = process.env.QL_BENCH_QUICK === "1";
const rounds = quick ? 1 : 5;
const keysPerRound = quick ? 4 : 12; // "9" narrows the list, BackSpace widens it again

need(screenProbe, "the screen probe");
needCommand("xdotool");


function serversToml(count) {
  const entry = (i) => `[[servers]]\nid = "s${i}"\nname = "server-${i}"\n${i % 3 ? `folder = "team ${i % 40}"\n` : ""}host = "node-${i}.example.internal"\nuser = "deploy"\ntags = ["prod", "eu-west"]\n`;
  const folders = Array.from({ length: 40 }, (_, f) => `[[folders]]\nname = "team ${f}"\n`).join("\n");
  return `version = 1\n\n[settings]\nrestoreSessions = false\n\n${folders}\n${Array.from({ length: count }, (_, i) => entry(i)).join("\n")}`;
}

const programs = [];

async function openProgram(count) {
  const d = new Desktop();
  const p = { d, probe: null, count, screen: [], work: [] };
  programs.push(p); // stopped at the end whatever happens from here
  d.makeProfile();
  d.writeServers(serversToml(count));
  await d.start();
  await d.newSession([]);
  const js = (script, ...args) => d.exec(script, args);
  await until("the page's host interface", () => js("return !!window.__QUORLANE__"));
  await reloadPage(d, "localStorage.setItem('quorlane.locale', 'en')");
  await until("the list", () => js("return document.querySelector('.section-count')?.textContent === arguments[0]", String(count)), 120000);
  p.probe = new Probe(d.env);
  const win = await windowOf(d.env, d.programPid());
  const [input] = await d.http("POST", d.s("/elements"), { using: "css selector", value: ".sidebar-search input" });
  await d.http("POST", d.s(`/element/${Object.values(input)[0]}/click`), {});
  // The list's rectangle on the screen (the page fills the window; one CSS pixel is one pixel).
  const g = geometry(d.env, win);
  const r = await js("const b = document.querySelector('.server-list').getBoundingClientRect(); return { x: b.x, y: b.y, w: b.width, h: b.height };");
  const rect = { x: g.x + Math.round(r.x), y: g.y + Math.round(r.y), w: Math.round(r.w), h: Math.round(r.h) };
  // The page's work for each keydown in the search field: until the list has rendered (it renders
  // within the key's own input event; a listener on the window runs after the page's own).
  await js(`window.__searchWork = [];
    document.querySelector('.sidebar-search input').addEventListener('keydown', (e) => {
      window.__searchWork.push({ keydown: performance.timeOrigin + e.timeStamp, handled: 0 });
    }, true);
    window.addEventListener('input', () => {
      const last = window.__searchWork.at(-1);
      if (last && !last.handled) last.handled = performance.timeOrigin + performance.now();
    });`);
  return Object.assign(p, { js, win, rect });
}

async function typeKeys(p) {
  bringUp(p.d.env, p.win);
  for (let k = 0; k < keysPerRound; ++k) {
    const sym = k % 2 ? "BackSpace" : "9";
    const ms = await p.probe.key(sym, p.rect, 10000);
    if (ms === null) throw new Error(`the list did not change after ${sym} (${p.count} servers)`);
    p.screen.push(ms);
    // The next key only once the list has drawn this one and stays still.
    await p.probe.settle(p.rect, 100, 10000);
  }
  const work = await p.js("return window.__searchWork.splice(0)");
  for (const w of work) if (w.handled) p.work.push(w.handled - w.keydown);
}

async function memory(p) {
  const web = webProcessOf(p.d.programPid());
  const elements = await p.js("return document.getElementsByTagName('*').length");
  return { rss: kib(web).rss / 1024, elements };
}

try {
  const small = await openProgram(10);
  const large = await openProgram(10000);
  const settled = { small: await memory(small), large: await memory(large) };
  for (let r = 0; r < rounds; ++r) {
    await typeKeys(small);
    await typeKeys(large);
  }
  const after = { small: await memory(small), large: await memory(large) };
  for (const p of [small, large]) {
    console.log(`${p.count} servers: search keystroke, X key to the list's pixels ${spread(p.screen)}; the page's work, keydown to the list rendered ${spread(p.work)} (${rounds} rounds)`);
  }
  for (const [when, m] of [["after the list showed", settled], ["after the searches", after]]) {
    console.log(`web process memory ${when}: ${m.small.rss.toFixed(0)} MiB with 10 servers (${m.small.elements} elements), ` +
      `${m.large.rss.toFixed(0)} MiB with 10000 (${m.large.elements} elements): ${(m.large.rss / m.small.rss).toFixed(2)}x`);
  }
  console.log(`goals: a keystroke under 50 ms with 10000 servers (median ${median(large.screen).toFixed(1)} ms; ${median(small.screen).toFixed(1)} ms with 10); ` +
    `memory under 2x (${(after.large.rss / after.small.rss).toFixed(2)}x). The machine may be shared with other work.`);
} finally {
  for (const p of programs) {
    await p.probe?.close();
    await p.d.stop();
  }
}
