// Real X input into the program's main window under the harness's Xvfb: xdotool's XTest keys and
// pointer events, and the X selections through xclip, as a user's keyboard, mouse and other
// programs reach it.
import { spawn, spawnSync } from "node:child_process";

import { until } from "./panes.mjs";

export class XInput {
  constructor(desktop) {
    this.d = desktop;
    this.owners = [];
  }

  run(cmd, args, input) {
    const r = spawnSync(cmd, args, { env: this.d.env, encoding: "utf8", timeout: 60000, input });
    if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")}: ${r.stderr || r.error}`);
    return r.stdout;
  }

  xdo(...args) {
    return this.run("xdotool", args);
  }

  // The main window, given the keyboard focus (Xvfb runs no window manager).
  async focusWindow() {
    this.win = await until("the main window on the display", () =>
      spawnSync("xdotool", ["search", "--onlyvisible", "--class", "quorlane"], { env: this.d.env, encoding: "utf8" })
        .stdout.split("\n").filter(Boolean)[0]);
    this.xdo("windowfocus", "--sync", this.win);
  }

  // Page coordinates are the window's: the web view fills it from its top left corner.
  async center(selector, index = 0) {
    const r = await this.d.exec(`const el = document.querySelectorAll(arguments[0])[arguments[1]];
      if (!el) return null;
      const b = el.getBoundingClientRect();
      return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`, [selector, index]);
    if (!r) throw new Error(`no ${selector} [${index}] to point at`);
    return r;
  }

  move(x, y) {
    this.xdo("mousemove", "--window", this.win, String(x), String(y));
  }

  async click(selector, index = 0, button = 1) {
    const [x, y] = await this.center(selector, index);
    this.xdo("mousemove", "--window", this.win, String(x), String(y), "click", String(button));
  }

  // Text typed a key at a time, `delay` ms apart; a "\n" is the Return key.
  type(text, delay = 10) {
    this.xdo("type", "--delay", String(delay), "--", text);
  }

  key(...keys) {
    this.xdo("key", ...keys);
  }

  // Makes a program of ours the owner of an X selection ("primary" or "clipboard") holding text,
  // and waits until the display hands it out.
  async own(selection, text) {
    const owner = spawn("xclip", ["-quiet", "-selection", selection, "-i"], { env: this.d.env, stdio: ["pipe", "ignore", "ignore"] });
    this.d.track(owner);
    this.owners.push(owner);
    owner.stdin.end(text);
    await until(`xclip owning the ${selection} selection`, () => this.selection(selection) === text);
  }

  // The text of an X selection as another program reads it; empty when nobody owns it.
  selection(selection) {
    const r = spawnSync("xclip", ["-o", "-selection", selection], { env: this.d.env, encoding: "utf8", timeout: 5000 });
    return r.status === 0 ? r.stdout : "";
  }
}
