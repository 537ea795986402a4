// Runs the desktop program under Xvfb with its own session bus, keyring daemon and profile, driven by
// WebKitWebDriver over plain HTTP. Every process is started here and stopped by its pid.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const here = path.dirname(new URL(import.meta.url).pathname);
export const sourceDir = path.resolve(here, "../../..");
export const buildDir = process.env.QL_BUILD_DIR || path.join(sourceDir, "build");
export const binary = path.resolve(buildDir, "quorlane");

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Reads the first line a child writes on a stream.
function firstLine(stream, what, ms = 10000) {
  return new Promise((resolve, reject) => {
    let buf = "";
    const timer = setTimeout(() => reject(new Error(`${what}: no output`)), ms);
    stream.on("data", (chunk) => {
      buf += chunk.toString();
      const nl = buf.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(buf.slice(0, nl).trim());
      }
    });
  });
}

export class Desktop {
  // `program`: another path of the desktop program (a link to it in a folder of its own, say).
  constructor({ program = binary } = {}) {
    this.program = program;
    this.pids = [];
    this.children = [];
  }

  // A fresh profile with HOME, the XDG folders and an opener that records what it is asked to open.
  makeProfile() {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "ql-desktop-"));
    const dirs = {
      HOME: path.join(root, "home"),
      XDG_CONFIG_HOME: path.join(root, "config"),
      XDG_DATA_HOME: path.join(root, "data"),
      XDG_CACHE_HOME: path.join(root, "cache"),
      XDG_RUNTIME_DIR: path.join(root, "run"),
    };
    for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
    const opened = path.join(root, "opened.txt");
    const opener = path.join(root, "opener.sh");
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    fs.mkdirSync(path.join(dirs.XDG_DATA_HOME, "applications"), { recursive: true });
    fs.writeFileSync(path.join(dirs.XDG_DATA_HOME, "applications", "ql-test-opener.desktop"),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${opener} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n`);
    fs.writeFileSync(path.join(dirs.XDG_CONFIG_HOME, "mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=ql-test-opener.desktop\nx-scheme-handler/https=ql-test-opener.desktop\nx-scheme-handler/mailto=ql-test-opener.desktop\n");
    this.root = root;
    this.dirs = dirs;
    this.openedFile = opened;
    return root;
  }

  track(child) {
    this.pids.push(child.pid);
    this.children.push(child);
    return child;
  }

  // Writes the profile's servers.toml, which the program reads when it starts; its path.
  writeServers(text) {
    const config = path.join(this.dirs.XDG_CONFIG_HOME, "Quorlane");
    fs.mkdirSync(config, { recursive: true });
    const file = path.join(config, "servers.toml");
    fs.writeFileSync(file, text);
    return file;
  }

  async start() {
    if (!this.root) this.makeProfile();
    // A 24-bit screen: the default depth renders the web view black.
    const xvfb = this.track(spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    }));
    const display = await firstLine(xvfb.stdio[3], "Xvfb");
    const dbus = this.track(spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "ignore"],
    }));
    const bus = await firstLine(dbus.stdout, "dbus-daemon");
    await this.startKeyring(bus);
    this.env = {
      PATH: process.env.PATH,
      ...this.dirs,
      DISPLAY: `:${display}`,
      DBUS_SESSION_BUS_ADDRESS: bus,
      NO_AT_BRIDGE: "1",
      GDK_BACKEND: "x11",
      LANG: "C.UTF-8",
    };
    this.port = await freePort();
    this.driver = this.track(spawn("WebKitWebDriver", [`--port=${this.port}`, "--host=127.0.0.1"], {
      env: this.env,
      stdio: ["ignore", "ignore", "pipe"],
    }));
    this.driverLog = "";
    this.driver.stderr.on("data", (c) => { this.driverLog += c; });
    for (let i = 0; ; ++i) {
      try {
        await this.http("GET", "/status");
        break;
      } catch (e) {
        if (i > 100) throw new Error("WebKitWebDriver did not start: " + this.driverLog);
        await sleep(50);
      }
    }
  }

  // The keyring daemon on this bus only, with an unlocked login keyring, so stored secrets really work.
  async startKeyring(bus) {
    const keyring = this.track(spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
      env: { PATH: process.env.PATH, ...this.dirs, DBUS_SESSION_BUS_ADDRESS: bus, DISPLAY: "" },
      stdio: ["pipe", "ignore", "ignore"],
    }));
    keyring.stdin.end("test-login");
    const owned = () => spawnSync("dbus-send", [`--bus=${bus}`, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"], { encoding: "utf8" }).stdout.includes("boolean true");
    for (let i = 0; !owned(); ++i) {
      if (i > 250 || keyring.exitCode !== null) throw new Error("gnome-keyring-daemon did not come up");
      await sleep(20);
    }
  }

  // Answers the program's native file dialog (WebDriver cannot reach it) the way a user does: the
  // path typed into its location field, then Enter. Resolves once the dialog is gone.
  async answerFileDialog(file, { save = false } = {}) {
    const env = { ...this.env };
    const xdo = (...args) => spawnSync("xdotool", args, { env, encoding: "utf8", timeout: 10000 });
    const chooser = () => xdo("search", "--onlyvisible", "--class", "quorlane").stdout.split("\n").filter(Boolean).find((w) =>
      spawnSync("xprop", ["-id", w, "WM_WINDOW_ROLE"], { env, encoding: "utf8" }).stdout.includes('"GtkFileChooserDialog"'));
    let id;
    for (let i = 0; !id; ++i) {
      if (i > 100) throw new Error("no file dialog showed");
      id = chooser();
      if (!id) await sleep(100);
    }
    xdo("windowfocus", "--sync", id);
    await sleep(300);
    if (save) xdo("key", "ctrl+a");
    else xdo("key", "ctrl+l");
    await sleep(200);
    xdo("type", "--delay", "5", file);
    await sleep(200);
    xdo("key", "Return");
    // On a loaded machine the chooser sometimes lets the first Enter go by with the whole path in
    // its field (seen on two busy cores): while it stays open, Enter again every couple of seconds.
    for (let i = 0; ; ++i) {
      const open = chooser();
      if (!open) return;
      if (i > 100) throw new Error("the file dialog stayed open");
      if (i % 20 === 19) {
        xdo("windowfocus", "--sync", open);
        xdo("key", "Return");
      }
      await sleep(100);
    }
  }

  async http(method, url, body) {
    const res = await fetch(`http://127.0.0.1:${this.port}${url}`, {
      method,
      headers: body ? { "content-type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json();
    if (!res.ok) {
      const e = new Error(`${method} ${url}: ${json.value && json.value.message}`);
      e.webdriver = json.value;
      throw e;
    }
    return json.value;
  }

  async newSession(args = []) {
    const value = await this.http("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: this.program, args: ["--automation", ...args] } } },
    });
    this.session = value.sessionId;
    await this.http("POST", `/session/${this.session}/timeouts`, { script: 60000 });
    return value;
  }

  s(url) { return `/session/${this.session}${url}`; }

  exec(script, args = []) { return this.http("POST", this.s("/execute/sync"), { script, args }); }

  // The script gets its arguments and `done` (the last argument) to call with its result.
  execAsync(script, args = []) { return this.http("POST", this.s("/execute/async"), { script, args }); }

  // Resolves with {ok} or {err} of one invoke in the page.
  invoke(cmd, args) {
    return this.execAsync(`const [cmd, a, done] = arguments;
      window.__QUORLANE__.invoke(cmd, a).then((ok) => done({ ok }), (err) => done({ err }));`, [cmd, args]);
  }

  // The pid of the program the driver started (the driver's only child).
  programPid() {
    const r = spawnSync("pgrep", ["-P", String(this.driver.pid)], { encoding: "utf8" });
    const pids = r.stdout.split("\n").filter(Boolean).map(Number);
    return pids.find((p) => {
      try { return fs.readlinkSync(`/proc/${p}/exe`) === this.program; } catch { return false; }
    });
  }

  async endSession() {
    if (!this.session) return;
    try { await this.http("DELETE", this.s("")); } catch { /* the program may have ended */ }
    this.session = undefined;
  }

  async stop() {
    await this.endSession();
    const program = this.driver && this.programPid();
    if (program) try { process.kill(program, "SIGTERM"); } catch { /* gone */ }
    for (const child of [...this.children].reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const ended = await Promise.race([new Promise((r) => child.once("exit", () => r(true))), sleep(3000).then(() => false)]);
        if (!ended) child.kill("SIGKILL");
      }
    }
    if (this.root && !process.env.QL_KEEP_PROFILE) fs.rmSync(this.root, { recursive: true, force: true });
  }
}
