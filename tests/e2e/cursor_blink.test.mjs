// The terminal cursor's blink in the real program under Xvfb: stepped by the page, with no
// animation running, following its setting both ways, and keeping the desktop's pace and timeout.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { Desktop } from "./lib/desktop_harness.mjs";
import { Panes, startWithLocalPane, until } from "./lib/panes.mjs";

describe("the terminal cursor's blink", { timeout: 120000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);

  before(async () => {
    d.makeProfile();
    await startWithLocalPane(d, p);
  });
  after(async () => { await d.stop(); });

  // What the focused pane's cursor shows: its bar drawn or not, and whether it blinks.
  const cursor = () => d.exec(`const c = document.querySelector('.terminal-wrap .xterm-rows.xterm-focus .xterm-cursor');
    return c && { blinks: c.classList.contains('xterm-cursor-blink'), drawn: getComputedStyle(c).boxShadow !== 'none' };`);
  const click = (sel) => d.exec("document.querySelector(arguments[0]).click()", [sel]);

  async function setBlink(on) {
    await click(".sidebar-status .status-settings");
    await until("the terminal settings", async () => {
      await click(".settings-navitem[data-section=terminal]");
      return d.exec("return !!document.querySelector('input[name=cursorBlink]')");
    });
    if ((await d.exec("return document.querySelector('input[name=cursorBlink]').checked")) !== on) await click("input[name=cursorBlink]");
    await click(".settings-close");
    await until("the settings closed", () => d.exec("return !document.querySelector('.settings-nav')"));
    await d.exec("document.querySelector('.terminal-wrap .xterm-helper-textarea').focus()");
  }

  test("blinks by default with no animation running, stops when the setting is off and comes back", async () => {
    await until("the cursor hidden", async () => { const c = await cursor(); return c?.blinks && !c.drawn; });
    await until("the cursor shown again", async () => { const c = await cursor(); return c?.blinks && c.drawn; });
    // No animation: it would keep the engine drawing the page at the display's rate.
    assert.deepEqual(await d.exec("return document.getAnimations().map((a) => a.animationName ?? a.id)"), []);

    await setBlink(false);
    const still = await until("a steady cursor", async () => { const c = await cursor(); return c && !c.blinks && c; });
    assert.equal(still.drawn, true);

    await setBlink(true);
    await until("the cursor hidden once more", async () => { const c = await cursor(); return c?.blinks && !c.drawn; });
  });

  test("a blurred pane's cursor does not blink", async () => {
    await d.exec("document.querySelector('.terminal-wrap .xterm-helper-textarea').blur()");
    await until("the pane blurred", () => d.exec("return !document.querySelector('.terminal-wrap .xterm-rows.xterm-focus')"));
    assert.equal(await d.exec("return document.querySelectorAll('.terminal-wrap .cursor-blink-off').length"), 0);
    await d.exec("document.querySelector('.terminal-wrap .xterm-helper-textarea').focus()");
    await until("the cursor hidden after focus", async () => { const c = await cursor(); return c?.blinks && !c.drawn; });
  });
});

describe("the cursor's blink by the desktop's settings", { timeout: 120000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);

  before(async () => {
    d.makeProfile();
    // GTK's own settings file: a 300 ms blink that settles after one second.
    const gtk = path.join(d.dirs.XDG_CONFIG_HOME, "gtk-3.0");
    fs.mkdirSync(gtk, { recursive: true });
    fs.writeFileSync(path.join(gtk, "settings.ini"), "[Settings]\ngtk-cursor-blink-time=300\ngtk-cursor-blink-timeout=1\n");
    await startWithLocalPane(d, p);
  });
  after(async () => { await d.stop(); });

  const state = () => d.exec(`const root = document.querySelector('.terminal-wrap .xterm');
    const c = root && root.querySelector('.xterm-rows.xterm-focus .xterm-cursor');
    return c && { blinking: root.hasAttribute('data-cursor-blink'), drawn: getComputedStyle(c).boxShadow !== 'none' };`);

  test("the page gets the desktop's pace, settles shown after its timeout and blinks again on a key", async () => {
    assert.deepEqual(await d.exec("return window.__QUORLANE__.caretBlink"), { halfPeriodMs: 150, timeoutMs: 1000 });
    await d.exec("document.querySelector('.terminal-wrap .xterm-helper-textarea').focus()");
    await until("the blink settled, the cursor shown", async () => { const s = await state(); return s && !s.blinking && s.drawn; });
    // Whether the cursor is hidden at some point after the key, however slowly this is looked at.
    await d.exec(`window.__blinkSeen = false;
      new MutationObserver((changes) => { if (changes.some((c) => c.target.classList.contains('cursor-blink-off'))) window.__blinkSeen = true; })
        .observe(document.querySelector('.terminal-wrap .xterm-rows'), { subtree: true, attributeFilter: ['class'] });`);
    await p.key(0, { key: "Shift", shiftKey: true });
    await until("the cursor hidden after the key", () => d.exec("return window.__blinkSeen"));
    await until("settled once more", async () => { const s = await state(); return s && !s.blinking && s.drawn; });
  });
});
