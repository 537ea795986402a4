// The screen and the keyboard of a benchmark's display, as a user has them: windows found and
// raised with xdotool, keys typed through XTest and timed to the pixels they change
// (build/bench/screen_probe, one command a line).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

import { buildDir } from "../../tests/e2e/lib/desktop_harness.mjs";

export const screenProbe = path.join(buildDir, "bench", "screen_probe");
export const bareWebView = path.join(buildDir, "bench", "webview_bare");

// A peer or a tool the figures need and cannot do without: a benchmark without it fails.
export function need(file, what) {
  if (!fs.existsSync(file)) throw new Error(`${file} is missing (${what}): build the benchmarks first`);
}
export function needCommand(name) {
  if (spawnSync("sh", ["-c", `command -v ${name}`]).status !== 0) throw new Error(`${name} is not installed: scripts/setup installs it`);
}

export class Probe {
  constructor(env) {
    need(screenProbe, "the screen probe");
    this.child = spawn(screenProbe, [], { env, stdio: ["pipe", "pipe", "inherit"] });
    this.lines = readline.createInterface({ input: this.child.stdout });
    this.waiting = [];
    this.lines.on("line", (l) => this.waiting.shift()?.resolve(l));
    this.child.once("exit", (code) => {
      for (const w of this.waiting.splice(0)) w.reject(new Error(`screen_probe ended (${code})`));
    });
  }

  ask(line) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.child.stdin.write(line + "\n");
    });
  }

  // Ms from the key's press to the first pixels it changed in the rectangle, or null.
  async key(sym, r, timeoutMs = 5000, ignored = "") {
    const a = await this.ask(`key ${sym} ${r.x} ${r.y} ${r.w} ${r.h} ${timeoutMs} ${ignored}`);
    return a.startsWith("changed ") ? Number(a.slice(8)) : null;
  }

  async settle(r, quietMs = 150, timeoutMs = 5000) {
    return (await this.ask(`settle ${r.x} ${r.y} ${r.w} ${r.h} ${quietMs} ${timeoutMs}`)).startsWith("settled");
  }

  async watch(r, ms, everyMs = 50) {
    const [, looks, changes, longest, x0, y0, x1, y1] = (await this.ask(`watch ${r.x} ${r.y} ${r.w} ${r.h} ${ms} ${everyMs}`)).split(" ").map(Number);
    return { looks, changes, longestStillMs: longest, box: x0 < 0 ? null : { x0, y0, x1, y1 } };
  }

  // Ms from a Ctrl+C to the moment the rectangle shows `pixels` of the colour, once the text and
  // Return were typed after it; null when it never did.
  async interrupt(r, colour, pixels, text, timeoutMs = 60000) {
    const a = await this.ask(`interrupt ${r.x} ${r.y} ${r.w} ${r.h} ${colour} ${pixels} ${timeoutMs} ${text}`);
    return a.startsWith("seen ") ? Number(a.slice(5)) : null;
  }

  press(sym) { return this.ask(`press ${sym}`); }
  click(x, y) { return this.ask(`click ${Math.round(x)} ${Math.round(y)}`); }

  async close() {
    if (this.child.exitCode !== null) return;
    this.child.stdin.end("quit\n");
    await new Promise((r) => this.child.once("exit", r));
  }
}

const xdo = (env, ...args) => spawnSync("xdotool", args, { env, encoding: "utf8", timeout: 20000 });

// The visible window of a process (found by its _NET_WM_PID), waiting for it to map.
export async function windowOf(env, pid, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const id = xdo(env, "search", "--onlyvisible", "--pid", String(pid)).stdout.split("\n").filter(Boolean)[0];
    if (id) return id;
    if (Date.now() > end) throw new Error(`no window of process ${pid}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export function geometry(env, id) {
  const out = xdo(env, "getwindowgeometry", "--shell", id).stdout;
  const v = (k) => Number(new RegExp(`^${k}=(-?\\d+)`, "m").exec(out)[1]);
  return { x: v("X"), y: v("Y"), w: v("WIDTH"), h: v("HEIGHT") };
}

// On top and with the keyboard, as a click on it would leave it.
export function bringUp(env, id) {
  xdo(env, "windowraise", id);
  xdo(env, "windowfocus", "--sync", id);
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
// "median (min–max, p90 …)" of ms figures.
export const spread = (xs) => `${median(xs).toFixed(1)} ms (${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}, p90 ${percentile(xs, 90).toFixed(1)}, n ${xs.length})`;
