// The clipboard image paste in the desktop program: the real GTK clipboard of its Xvfb display,
// set by xclip, read through the page's host interface.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "./lib/desktop_harness.mjs";
import { Panes, escapeRegExp, until } from "./lib/panes.mjs";

describe("clipboard paste", { timeout: 120000 }, () => {
  const d = new Desktop();
  let xclip;

  // Hands the clipboard to a new xclip and waits until the display reports its target.
  async function setClipboard(target, file) {
    if (xclip && xclip.exitCode === null) xclip.kill("SIGTERM");
    xclip = d.track(spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", target, "-i", file], {
      env: d.env, stdio: "ignore",
    }));
    for (let i = 0; i < 200; ++i) {
      const r = spawnSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { env: d.env, encoding: "utf8", timeout: 2000 });
      if (r.stdout && r.stdout.split("\n").includes(target)) return;
      await sleep(25);
    }
    throw new Error("xclip did not take the clipboard");
  }

  before(async () => {
    d.makeProfile();
    await d.start();
    await d.newSession();
    for (let i = 0; !(await d.exec("return !!window.__QUORLANE__")); ++i) {
      if (i > 200) throw new Error("no host interface");
      await sleep(50);
    }
  });

  after(async () => { await d.stop(); });

  test("an image becomes an RGBA PNG in the profile's paste folder; text is no image", async () => {
    const source = path.join(d.root, "source.png");
    // 3 x 2 pixels of half-transparent red.
    assert.equal(spawnSync("convert", ["-size", "3x2", "xc:rgba(255,0,0,0.5)", `png32:${source}`]).status, 0);
    await setClipboard("image/png", source);
    const pasted = await d.invoke("upload_clipboard_image", {});
    assert.ok(pasted.ok, JSON.stringify(pasted));
    assert.equal(path.dirname(pasted.ok), path.join(d.dirs.HOME, ".quorlane", "pastes"));
    assert.match(path.basename(pasted.ok), /^paste-\d{8}-\d{6}\.\d{3}\.png$/);
    const png = fs.readFileSync(pasted.ok);
    assert.equal(png.toString("latin1", 12, 16), "IHDR");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [3, 2, 8, 6]);
    const alpha = (file) => spawnSync("convert", [file, "-format", "%[fx:int(255*p{1,1}.a+0.5)]", "info:"], { encoding: "utf8" }).stdout.trim();
    assert.equal(alpha(pasted.ok), alpha(source));
    assert.ok(Number(alpha(pasted.ok)) > 100 && Number(alpha(pasted.ok)) < 150, "half transparent");

    const text = path.join(d.root, "text.txt");
    fs.writeFileSync(text, "just words");
    await setClipboard("UTF8_STRING", text);
    assert.deepEqual(await d.invoke("upload_clipboard_image", {}), { ok: null });
  });

  // Output that sets the clipboard (OSC 52) with a planted end of the bracketed paste: pasted into
  // bash, whose bracketed paste is on, the text stays on the command line and runs nothing.
  test("a paste planted by terminal output runs nothing in the shell", async () => {
    const p = new Panes(d);
    const planted = path.join(d.root, "planted");
    await until("the welcome view", () => d.exec("return !!document.querySelector('.welcome')"));
    await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
    await until("a connected pane", async () => (await p.count()) === 1 && (await p.connected()));
    const payload = Buffer.from(`echo hi\x1b[201~\rtouch ${planted}\r`).toString("base64");
    await p.type(0, `printf '\\033]52;c;%s\\007' ${payload}\uE007`);
    // Read the clipboard only: reading the pane's text goes through the clipboard.
    await until("the planted text on the clipboard", async () => ((await d.invoke("clipboard:read_text", {})).ok ?? "").includes("touch"));

    await p.key(0, { key: "V", ctrlKey: true, shiftKey: true });
    // The whole paste waits on the command line, where Ctrl+U clears it.
    await p.output(0, new RegExp(`echo hi\\[201~[\\s\\S]*touch ${escapeRegExp(planted)}`), "the pasted text");
    await sleep(500);
    assert.equal(fs.existsSync(planted), false, "the planted command ran");
    await p.type(0, "\uE009u\uE000");

    // The same text in a paste event (as Shift+Insert raises), which the emulator would paste itself.
    await d.exec(`const dt = new DataTransfer();
      dt.setData('text/plain', arguments[0]);
      document.querySelector('.terminal-wrap .xterm-helper-textarea')
        .dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));`,
    [`echo ho\x1b[201~\rtouch ${planted}\r`]);
    await p.output(0, new RegExp(`echo ho\\[201~[\\s\\S]*touch ${escapeRegExp(planted)}`), "the text of the paste event");
    await sleep(500);
    assert.equal(fs.existsSync(planted), false, "the planted command ran");
  });
});
