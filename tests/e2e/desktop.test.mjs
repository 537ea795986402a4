// The desktop program under Xvfb, driven through WebKitWebDriver and the page's host interface
// (window.__QUORLANE__), so the same tests hold for any UI build that is embedded.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { binary, Desktop } from "./lib/desktop_harness.mjs";

async function until(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function pixel(png, x, y) {
  const r = spawnSync("convert", [png, "-format", `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, "info:"], { encoding: "utf8" });
  return r.stdout.trim();
}

describe("desktop program", { timeout: 180000 }, () => {
  const d = new Desktop();

  before(async () => {
    d.makeProfile();
    // A saved server for the SFTP window: empty name, so its host names the window.
    fs.mkdirSync(path.join(d.dirs.XDG_CONFIG_HOME, "Quorlane"), { recursive: true });
    fs.writeFileSync(path.join(d.dirs.XDG_CONFIG_HOME, "Quorlane", "servers.toml"),
      'version = 1\n\n[[servers]]\nid = "a b&c"\nname = ""\nhost = "10.0.0.5"\n');
    await d.start();
    await d.newSession(["--cwd", " /srv/first start "]);
    await until("the page's host interface", () => d.exec("return !!window.__QUORLANE__"));
    // Loaded and painted at least once.
    await d.execAsync(`const done = arguments[0];
      const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
      if (document.readyState === "complete") painted(); else window.addEventListener("load", painted);`);
  });

  after(async () => { await d.stop(); });

  test("window main: size, minimum size, background, page", async () => {
    const rect = await d.http("GET", d.s("/window/rect"));
    assert.equal(rect.width, 1200);
    assert.equal(rect.height, 780);
    assert.equal(await d.http("GET", d.s("/title")), "Quorlane");
    assert.equal(await d.exec("return document.documentElement.lang"), "ko");
    assert.equal(await d.exec("return window.__QUORLANE__.label"), "main");

    // The page paints its own colours from the first snapshot on: the sidebar's #0d1119 at the top
    // left (the window's #090b11 no longer shows anywhere once the sidebar stands). A snapshot taken
    // while the view is still compositing can come back empty, so a few are allowed.
    const shot = path.join(d.root, "main.png");
    const background = await until("a painted snapshot", async () => {
      fs.writeFileSync(shot, Buffer.from(await d.http("GET", d.s("/screenshot")), "base64"));
      const p = pixel(shot, 3, 3);
      return p === "0,0,0" ? null : p;
    });
    assert.equal(background, "13,17,25");

    await d.http("POST", d.s("/window/rect"), { width: 400, height: 300 });
    const small = await d.http("GET", d.s("/window/rect"));
    assert.ok(small.width >= 820 && small.height >= 520, JSON.stringify(small));
    await d.http("POST", d.s("/window/rect"), { width: 1200, height: 780 });
  });

  test("assets: content types, the policy header, fresh nonces, unknown paths serve the page", async () => {
    const got = await d.execAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const out = {};
        for (const p of ["/", "/index.html", "/index.html?sftp=x", "/no/such/path", ...[...document.querySelectorAll("script[src], link[rel=stylesheet]")].map((e) => new URL(e.src || e.href).pathname)]) {
          const r = await fetch(p);
          out[p] = { type: r.headers.get("content-type"), csp: r.headers.get("content-security-policy"), body: await r.text() };
        }
        return out;
      })().then(done, (e) => done(String(e)));`);
    const page = got["/"];
    assert.match(page.type, /^text\/html/);
    assert.match(page.csp, /default-src 'self'/);
    assert.match(page.csp, /script-src 'self'( 'sha256-[A-Za-z0-9+/=]{44}')+/);
    assert.match(page.csp, /style-src 'self' 'unsafe-inline'/);
    const nonce = /<style nonce="([^"]+)"/.exec(page.body)[1];
    const again = got["/index.html"];
    const nonce2 = /<style nonce="([^"]+)"/.exec(again.body)[1];
    assert.notEqual(nonce, nonce2);
    assert.equal(page.body.replace(nonce, ""), again.body.replace(nonce2, ""));
    for (const p of ["/no/such/path", "/index.html?sftp=x"]) {
      assert.match(got[p].type, /^text\/html/);
      assert.ok(got[p].csp);
      assert.ok(got[p].body.includes('id="root"'));
    }
    const scripts = Object.keys(got).filter((p) => p.endsWith(".js"));
    const styles = Object.keys(got).filter((p) => p.endsWith(".css"));
    assert.ok(scripts.length >= 1 && styles.length >= 1, Object.keys(got).join(" "));
    for (const p of scripts) assert.match(got[p].type, /^text\/javascript/);
    for (const p of styles) assert.match(got[p].type, /^text\/css/);
    for (const p of [...scripts, ...styles]) assert.ok(got[p].csp, p);
  });

  test("styles added at run time apply under the policy", async () => {
    const widths = await d.exec(`
      const s = document.createElement("style"); s.textContent = "#probe1 { width: 77px; }"; document.head.appendChild(s);
      const p1 = document.createElement("div"); p1.id = "probe1"; document.body.appendChild(p1);
      const p2 = document.createElement("div"); p2.setAttribute("style", "width: 55px"); document.body.appendChild(p2);
      const w = [p1.getBoundingClientRect().width, p2.getBoundingClientRect().width];
      s.remove(); p1.remove(); p2.remove();
      return w;`);
    assert.deepEqual(widths, [77, 55]);
  });

  test("invoke: replies, rejections, unknown names", async () => {
    // The start folder, trimmed, is handed out once (the page may have taken it already).
    const first = await d.invoke("take_initial_cwd", {});
    assert.ok(first.ok === null || first.ok === "/srv/first start", JSON.stringify(first));
    assert.deepEqual(await d.invoke("take_initial_cwd", {}), { ok: null });
    assert.deepEqual(await d.invoke("no_such_command", {}), { err: "command no_such_command not found" });
    assert.deepEqual(await d.invoke("nosuch:thing", {}), { err: "command nosuch:thing not found" });
    assert.deepEqual(await d.invoke("app:version", {}), { ok: "1.9.0" });
    const bad = await d.invoke("set_taskbar_badge", { count: -1 });
    assert.match(bad.err, /count/);
    assert.deepEqual(await d.invoke("context_menu_installed", {}), { ok: false });
    assert.deepEqual(await d.invoke("set_context_menu", { enabled: true }), { ok: null });
    assert.deepEqual(await d.invoke("context_menu_installed", {}), { ok: true });
    const action = fs.readFileSync(path.join(d.dirs.XDG_DATA_HOME, "file-manager/actions/quorlane-open.desktop"), "utf8");
    assert.ok(action.includes(`Exec="${binary}" --cwd %f`), action);
    assert.deepEqual(await d.invoke("set_context_menu", { enabled: false }), { ok: null });
    assert.deepEqual(await d.invoke("context_menu_installed", {}), { ok: false });
    // Arguments that cannot be sent as JSON are refused in the page.
    const cyclic = await d.execAsync(`const done = arguments[0]; const a = {}; a.self = a;
      window.__QUORLANE__.invoke("take_initial_cwd", a).then(() => done("resolved"), (e) => done(typeof e));`);
    assert.equal(cyclic, "string");
  });

  test("events arrive in emission order, also in batches larger than one call", async () => {
    const result = await d.execAsync(`const done = arguments[0];
      const seen = [];
      const big = [];
      const stopSmall = window.__QUORLANE__.listen("ql-order", (p) => seen.push(p.seq));
      const stopBig = window.__QUORLANE__.listen("ql-big", (p) => big.push([p.seq, p.pad.length]));
      window.__QUORLANE__.invoke("automation:emit", { event: "ql-order", count: 3000, payload: { pad: "x".repeat(50) } })
        .then(() => window.__QUORLANE__.invoke("automation:emit", { event: "ql-big", count: 12, payload: { pad: "y".repeat(300000) } }))
        .then(() => {
          const t = setInterval(() => {
            if (seen.length >= 3000 && big.length >= 12) { clearInterval(t); stopSmall(); stopBig(); done({ seen, big }); }
          }, 20);
        }, (e) => done({ err: e }));`);
    assert.equal(result.err, undefined);
    assert.deepEqual(result.seen, Array.from({ length: 3000 }, (_, i) => i));
    assert.deepEqual(result.big, Array.from({ length: 12 }, (_, i) => [i, 300000]));
  });

  // Event text reaches the page as script source: any text must arrive as it was sent.
  test("event payloads with quotes, escapes, line separators and other planes arrive intact", async () => {
    const texts = ["\u2028\u2029", "</script><!--", "\"\\'`${x}", "\u0000\u001f\u007f", "한국어 ✓ 😀"];
    const got = await d.execAsync(`const [texts, done] = arguments;
      const stop = window.__QUORLANE__.listen("ql-text", (p) => { stop(); done(p); });
      window.__QUORLANE__.invoke("automation:emit", { event: "ql-text", count: 1, payload: { texts } }).catch((err) => done({ err }));`, [texts]);
    assert.deepEqual(got, { seq: 0, texts });
  });

  test("a second launch hands over its folder and exits 0", async () => {
    await d.exec(`window.__got = []; window.__QUORLANE__.listen("open-cwd", (f) => window.__got.push(f));`);
    const folder = "/srv/a|b \"quoted\"\\.";
    const r = spawnSync(binary, ["--cwd", folder], { env: d.env, timeout: 20000 });
    assert.equal(r.status, 0, String(r.stderr));
    const got = await until("open-cwd", async () => {
      const g = await d.exec("return window.__got");
      return g.length ? g : null;
    });
    assert.deepEqual(got, ["/srv/a|b \"quoted\""]);
    // Without a folder: nothing is emitted, the window is only raised.
    assert.equal(spawnSync(binary, [], { env: d.env, timeout: 20000 }).status, 0);
    await sleep(300);
    assert.equal((await d.exec("return window.__got")).length, 1);
  });

  test("a launch whose hand-over place holds a planted lock starts on its own and says so", async () => {
    // Another program (or user) put a link where the lock goes: the launch cannot hand over, and
    // it must not end for that.
    const run = fs.mkdtempSync(path.join(os.tmpdir(), "ql-run-"));
    fs.symlinkSync("/dev/null", path.join(run, "com.marovine.quorlane-sim.lock"));
    const alone = spawn(binary, [], { env: { ...d.env, XDG_RUNTIME_DIR: run }, stdio: ["ignore", "ignore", "pipe"] });
    let said = "";
    alone.stderr.on("data", (c) => { said += c; });
    const ended = new Promise((resolve) => alone.once("exit", resolve));
    try {
      await until("the line that says so", () => said.includes("quorlane: starting without the hand-over to a running instance: "), 20000);
      const windows = () => spawnSync("xdotool", ["search", "--pid", String(alone.pid)], { env: d.env, encoding: "utf8" }).stdout.trim();
      await until("its own window", () => alone.exitCode === null && windows(), 30000);
      assert.equal(alone.exitCode, null, said);
    } finally {
      alone.kill("SIGTERM");
      await ended;
      fs.rmSync(run, { recursive: true, force: true });
    }
  });

  test("links to a new window go to the opener; navigation away from the app is refused", async () => {
    const before = await d.exec("return location.href");
    await d.exec(`const a = document.createElement("a");
      a.id = "ext"; a.href = "http://127.0.0.1:65000/from-link"; a.target = "_blank"; a.textContent = "link";
      a.style = "position:fixed;left:10px;top:10px;z-index:99;color:white;font-size:20px";
      document.body.appendChild(a);`);
    const el = await d.http("POST", d.s("/element"), { using: "css selector", value: "#ext" });
    await d.http("POST", d.s(`/element/${Object.values(el)[0]}/click`), {});
    const opened = await until("the opener", () => fs.existsSync(d.openedFile) && fs.readFileSync(d.openedFile, "utf8"));
    assert.equal(opened.trim(), "http://127.0.0.1:65000/from-link");
    assert.equal((await d.http("GET", d.s("/window/handles"))).length, 1);
    assert.equal(await d.exec("return location.href"), before);

    await d.exec(`document.getElementById("ext").remove(); location.href = "http://127.0.0.1:65000/away";`);
    await sleep(500);
    assert.equal(await d.exec("return location.href"), before);

    // Foreign frames never load, so nothing foreign runs beside the host interface.
    const framed = await d.execAsync(`const done = arguments[0];
      let ran = false;
      window.addEventListener("message", () => { ran = true; });
      for (const src of ["data:text/html,<script>parent.postMessage(1,'*')</script>", "http://127.0.0.1:65000/frame"]) {
        const f = document.createElement("iframe"); f.src = src; document.body.appendChild(f);
      }
      setTimeout(() => done(ran), 800);`);
    assert.equal(framed, false);
    assert.deepEqual(await d.invoke("opener:open_url", { url: "file:///etc/passwd" }),
      { err: "opener: the scheme of `file:///etc/passwd` is not allowed" });
    const outside = await d.invoke("opener:open_path", { path: "/etc/passwd" });
    assert.match(outside.err, /outside the allowed folders/);
  });

  test("badge: the overlay is laid on the window icon with the urgency hint", async () => {
    const icon = () => {
      const id = spawnSync("xwininfo", ["-root", "-tree"], { env: d.env, encoding: "utf8" }).stdout
        .split("\n").find((l) => l.includes('"Quorlane"'));
      const win = id.trim().split(/\s+/)[0];
      return spawnSync("xprop", ["-id", win, "_NET_WM_ICON", "WM_HINTS"], { env: d.env, encoding: "utf8" }).stdout;
    };
    const plain = icon();
    assert.deepEqual(await d.invoke("set_taskbar_badge", { count: 3 }), { ok: null });
    const badged = icon();
    assert.notEqual(plain.split("WM_HINTS")[0], badged.split("WM_HINTS")[0]);
    assert.match(badged, /urgency/i);
    assert.deepEqual(await d.invoke("set_taskbar_badge", { count: 0 }), { ok: null });
    assert.equal(icon().split("WM_HINTS")[0], plain.split("WM_HINTS")[0]);
  });

  test("SFTP windows: one per server, raised when open again, gone with window main", async () => {
    assert.deepEqual(await d.invoke("open_sftp_window", { serverId: "a b&c" }), { ok: null });
    const handles = await until("the SFTP window", async () => {
      const h = await d.http("GET", d.s("/window/handles"));
      return h.length === 2 ? h : null;
    });
    assert.deepEqual(await d.invoke("open_sftp_window", { serverId: "a b&c" }), { ok: null });
    await sleep(300);
    assert.equal((await d.http("GET", d.s("/window/handles"))).length, 2);
    const titles = spawnSync("xwininfo", ["-root", "-tree"], { env: d.env, encoding: "utf8" }).stdout;
    assert.ok(titles.includes("10.0.0.5 \\342\\200\\224 SFTP") || titles.includes("10.0.0.5 — SFTP"), titles);

    const mainHandle = await d.http("GET", d.s("/window"));
    const sftp = handles.find((h) => h !== mainHandle);
    await d.http("POST", d.s("/window"), { handle: sftp });
    await until("the SFTP page", () => d.exec("return !!window.__QUORLANE__"));
    assert.equal(await d.exec("return location.search"), "?sftp=a%20b%26c");
    assert.equal(await d.exec("return new URLSearchParams(location.search).get('sftp')"), "a b&c");
    assert.equal(await d.exec("return window.__QUORLANE__.label"), "sftp-a b&c");
    assert.deepEqual(await d.invoke("app:version", {}), { ok: "1.9.0" });
    await d.http("POST", d.s("/window"), { handle: mainHandle });

    // Window main asks its page first; the page then destroys it, and the SFTP window goes too.
    const pid = d.programPid();
    assert.ok(pid);
    let asked;
    try {
      asked = await d.execAsync(`const done = arguments[0];
        window.__QUORLANE__.listen("window:close-requested", () => {
          done("asked");
          setTimeout(() => window.__QUORLANE__.invoke("window:destroy"), 100);
        });
        window.__QUORLANE__.invoke("window:close");`);
    } catch (e) {
      // A UI with a close handler of its own may have destroyed the window first.
      asked = "window gone";
    }
    assert.ok(asked === "asked" || asked === "window gone");
    await until("the program's end", () => !fs.existsSync(`/proc/${pid}`) || fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[2] === "Z", 15000);
  });
});
