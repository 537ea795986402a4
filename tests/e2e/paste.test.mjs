// The clipboard image paste in the desktop program: the real GTK clipboard of its Xvfb display,
// set by xclip, read through the page's host interface.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "./lib/desktop_harness.mjs";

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
});
