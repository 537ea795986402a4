// The processes the web view starts end with the program, however it ends: its window closed,
// SIGTERM, or SIGKILL as in a crash. The page's main thread is kept busy first, as in a page that
// is deep in a collection: the engine's own notice of the program's end waits for that thread.
import assert from "node:assert/strict";
import fs from "node:fs";
import { describe, test } from "node:test";

import { Desktop } from "./lib/desktop_harness.mjs";
import { openMainWindow, until } from "./lib/panes.mjs";
import { childrenOf, cpuMs, nameOf } from "../../bench/lib/proc.mjs";

// "pid (comm) state ppid … starttime": the state and the start time, or null once it is gone.
const stat = (pid) => {
  try {
    const f = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const rest = f.slice(f.lastIndexOf(")") + 2).split(" ");
    return { state: rest[0], start: rest[19] };
  } catch {
    return null;
  }
};

// Every process below the program, with its start time (a pid taken again later is not it).
function descendants(pid) {
  const out = [];
  for (let i = 0, queue = [pid]; i < queue.length; i++) {
    for (const c of childrenOf(queue[i])) {
      queue.push(c);
      out.push({ pid: c, name: nameOf(c), start: stat(c)?.start });
    }
  }
  return out;
}

const running = (p) => {
  const s = stat(p.pid);
  return !!s && s.start === p.start && s.state !== "Z";
};

async function endsWithTheProgram(how) {
  const d = new Desktop();
  try {
    await d.start();
    await openMainWindow(d);
    const program = d.programPid();
    const started = await until("the web view's processes", () => {
      const all = descendants(program);
      return all.some((p) => p.name.startsWith("WebKitWebProces")) && all;
    });
    if (how === "window") {
      try {
        await d.execAsync(`const done = arguments[0];
          window.__QUORLANE__.listen("window:close-requested", () => window.__QUORLANE__.invoke("window:destroy"));
          window.__QUORLANE__.invoke("window:close");
          setTimeout(() => done(null), 0);`);
      } catch {
        // The window, and the driver's way to the page, may be gone before the answer.
      }
    } else {
      // The page's one thread busy for ten minutes, from a task after this script's answer.
      await d.exec("setTimeout(() => { const end = Date.now() + 600000; while (Date.now() < end) {} }, 50); return null;");
      const web = started.find((p) => p.name.startsWith("WebKitWebProces")).pid;
      const cpu0 = cpuMs(web, web);
      await until("the page's thread busy", () => cpuMs(web, web) - cpu0 >= 500, 20000, 20);
      process.kill(program, how);
    }
    await until("the program's end", () => {
      const s = stat(program);
      return !s || s.state === "Z";
    }, 15000, 20);
    // Within 5 s of the program's end, none of them is left.
    const t0 = Date.now();
    await until(`the web view's processes to end (${started.map((p) => p.name).join(", ")})`,
      () => !started.some(running), 5000, 20);
    return Date.now() - t0;
  } finally {
    await d.stop();
  }
}

describe("the web view's processes end with the program", { timeout: 240000 }, () => {
  for (const how of ["window", "SIGTERM", "SIGKILL"]) {
    test(`when it ends by ${how === "window" ? "its window closing" : how}`, async () => {
      const ms = await endsWithTheProgram(how);
      assert.ok(ms <= 5000, `${ms} ms`);
    });
  }
});
