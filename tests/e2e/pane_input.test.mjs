// Terminal panes driven with real X input (xdotool's XTest keys and pointer) in the real program
// under Xvfb: keys reach the pane they were typed in, whatever is clicked right after; the
// program's own selections leave the clipboard alone; the middle button pastes the primary
// selection; the keyboard comes back to the pane after the palette, a dialog and the find bar;
// the find bar's query and its no-match note; the password prompt's Enter; selected text
// readable in every theme.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { Desktop, freePort } from "./lib/desktop_harness.mjs";
import { Panes, reloadPage, until } from "./lib/panes.mjs";
import { XInput } from "./lib/xinput.mjs";
import { contrast, near, themeSelections } from "../../frontend/tests/ui/colours.mjs";

const ENTER = "\uE007";

describe("pane input", { timeout: 600000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);
  const x = new XInput(d);
  let outA;
  let outB;
  let paneA;
  let paneB;

  before(async () => {
    d.makeProfile();
    outA = path.join(d.root, "typed-a.txt");
    outB = path.join(d.root, "typed-b.txt");
    // A password server nothing listens for: its prompt is what is tried here, not the sign-in.
    const closed = await freePort();
    d.writeServers(`version = 1\n\n[settings]\nrestoreSessions = false\n\n[[servers]]\nid = "pwbox"\nname = "pwbox"\nhost = "127.0.0.1"\nport = ${closed}\nuser = "me"\nauth = "password"\n`);
    await d.start();
    await d.newSession([]);
    await until("the page's host interface", () => d.exec("return !!window.__QUORLANE__"));
    // English texts, which the palette's queries below spell.
    await reloadPage(d, "localStorage.setItem('quorlane.locale', 'en')");
    await until("the welcome view", () => d.exec("return !!window.__QUORLANE__ && !!document.querySelector('.welcome')"));
    await until("the configuration", () => d.exec("return !!document.querySelector('.server-list .srow')"));
    await x.focusWindow();
  });

  after(async () => { await d.stop(); });

  const js = (script, ...args) => d.exec(script, args);
  // The pane whose terminal has the keyboard (not a field of its chrome, such as the find bar).
  const focusedPane = () => js(`const el = document.activeElement;
    return el?.matches('.xterm-helper-textarea') ? el.closest('.terminal-wrap').dataset.paneId : null;`);
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "");
  const lines = (file) => read(file).split("\n").filter(Boolean);
  const paneSel = (id) => `.terminal-wrap[data-pane-id="${id}"]`;

  // Each test from tab B's terminal with an empty command line, whatever the one before left open.
  async function fromPaneB() {
    await js("document.querySelector('.term-search .icon-btn:last-child')?.click()");
    await x.click(".ttab", 1);
    await until("B's terminal focused", async () => (await focusedPane()) === paneB);
    x.key("ctrl+u");
  }

  // A command typed into the focused pane that appends a line to its shell's $QLOUT, and the
  // wait until the line is there: everything typed before it has been run by then.
  async function mark(file, word) {
    x.type(`echo ${word} >>"$QLOUT"\n`);
    await until(`${word} in ${path.basename(file)}`, () => lines(file).includes(word), 20000);
  }

  // A pane's screen as the emulator draws it, a line per row (read without the clipboard).
  const screen = (paneId) => js("return [...document.querySelectorAll(arguments[0])].map((r) => r.textContent.trimEnd()).join('\\n')",
    `${paneSel(paneId)} .xterm-rows > div`);
  const onScreen = (paneId, text) => until(`${text} on the screen`, async () => (await screen(paneId)).includes(text));

  // Where a text shows on a pane's screen: the middle of its `index`-th character, in page pixels.
  async function textAt(paneId, text, index = 0) {
    return until(`${text} on the screen`, () => js(`const [sel, text, index] = arguments;
      for (const row of document.querySelectorAll(sel + ' .xterm-rows > div')) {
        if (row.textContent.trimEnd() !== text) continue;
        const range = document.createRange();
        let node = row, at = index;
        const walk = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
        while ((node = walk.nextNode()) && at >= node.length) at -= node.length;
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        const r = range.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
      }
      return null;`, paneSel(paneId), text, index));
  }

  test("keys typed in one tab reach its shell when another tab is clicked at once", async () => {
    await js("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
    await until("tab A", async () => (await p.count()) === 1 && (await p.connected()), 60000);
    await p.type(0, `export QLOUT='${outA}'${ENTER}`);
    await p.key(0, { key: "T", ctrlKey: true, shiftKey: true });
    await until("tab B", async () => (await p.count()) === 2 && (await p.connected()), 60000);
    await p.type(1, `export QLOUT='${outB}'; : > "$QLOUT"${ENTER}`);
    await until("B's file", () => fs.existsSync(outB));
    [paneA, paneB] = await js("return [...document.querySelectorAll('.terminal-wrap')].map((e) => e.dataset.paneId)");

    const typed = [];
    for (let round = 0; round < 20; round++) {
      await x.click(".ttab", 0);
      await until("A's terminal focused", async () => (await focusedPane()) === paneA);
      // About 60 characters, a key each 10 ms, and tab B clicked as the last one goes out. The
      // capitals, digits and shifted symbols take each of the emulator's ways from key to text.
      const word = `r${String(round).padStart(2, "0")}-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789`;
      typed.push(word);
      const [bx, by] = await x.center(".ttab", 1);
      x.run("sh", ["-c", `xdotool type --delay 10 "$1"; xdotool mousemove --window "$2" "$3" "$4" click 1`, "sh",
        `echo ${word} >>"$QLOUT"\n`, x.win, String(bx), String(by)]);
      await until("B's terminal focused", async () => (await focusedPane()) === paneB);
      // A line lost or moved never arrives: the asserts below say what came instead.
      await until(`round ${round} in A's file`, () => lines(outA).length > round || read(outB) !== "", 20000).catch(() => null);
      assert.deepEqual(lines(outA), typed, `round ${round}: A's shell got other lines`);
      assert.equal(read(outB), "", `round ${round}: B's shell ran typed text`);
    }
    // Nothing stray waits on B's command line either: what is typed there now runs as typed.
    await mark(outB, "b-clean");
    assert.deepEqual(lines(outB), ["b-clean"]);
  });

  test("only the user's selection copies; the middle button pastes the primary selection", async () => {
    // Every clipboard write the page makes, in order, seen on the page's channel to the shell.
    await js(`const proto = Object.getPrototypeOf(window.webkit.messageHandlers.quorlane), post = proto.postMessage;
      window.__writes = [];
      proto.postMessage = function (message) {
        const m = JSON.parse(message);
        if (m.cmd === 'clipboard:write_text') window.__writes.push(m.args.text);
        return post.call(this, message);
      };`);
    const writes = () => js("return window.__writes");
    await x.own("clipboard", "kept-on-the-clipboard");

    // Find's match in A is the program's selection: it is drawn, but copied nowhere.
    await x.click(".ttab", 0);
    await until("A's terminal focused", async () => (await focusedPane()) === paneA);
    x.type("clear; seq -f 'line %g' 1 12\n");
    await textAt(paneA, "line 12");
    x.key("ctrl+f");
    await until("the find field", () => js("return document.activeElement?.matches('.term-search input')"));
    x.type("line 9");
    x.key("Return");
    await until("the match selected", () => js("return document.querySelectorAll(arguments[0]).length > 0", `${paneSel(paneA)} .xterm-selection div`));
    x.key("Escape");
    await until("A's terminal focused again", async () => (await focusedPane()) === paneA);

    // The user's own selection in B, with the pointer, is copied. Its copy is due after the find's
    // would have been (the same delay, later), so by then the find's would show too.
    await x.click(".ttab", 1);
    await until("B's terminal focused", async () => (await focusedPane()) === paneB);
    x.type("clear; echo pointerword\n");
    const [wx, wy] = await textAt(paneB, "pointerword", 3);
    x.move(wx, wy);
    x.xdo("click", "--repeat", "2", "--delay", "60", "1");
    await until("the user's selection copied", async () => (await writes()).includes("pointerword"));
    assert.deepEqual(await writes(), ["pointerword"]);
    assert.equal(x.selection("clipboard"), "pointerword");
    // ...and it is the primary selection, also after more typing in the pane.
    await until("the primary selection", () => x.selection("primary") === "pointerword");
    await mark(outB, "typed-after-selecting");
    assert.equal(x.selection("primary"), "pointerword");

    // The middle button pastes the primary selection, not the clipboard.
    await x.own("clipboard", 'echo from-clipboard >>"$QLOUT"');
    await x.own("primary", 'echo from-primary >>"$QLOUT"');
    const [cx, cy] = await x.center(paneSel(paneB));
    x.move(cx, cy);
    x.xdo("click", "2");
    await onScreen(paneB, "echo from-primary");
    x.key("Return");
    await mark(outB, "after-middle");
    assert.deepEqual(lines(outB).slice(-2), ["from-primary", "after-middle"]);

    // Through the clipboard paths' filters: an end of the bracketed paste planted in the primary
    // selection types the rest as text on the command line, where Ctrl+U clears it.
    const planted = path.join(d.root, "planted");
    await x.own("primary", `echo mid\x1b[201~\rtouch ${planted}\r`);
    x.xdo("click", "2");
    await onScreen(paneB, `touch ${planted}`);
    x.key("ctrl+u");
    await mark(outB, "after-planted");
    assert.equal(fs.existsSync(planted), false, "the planted command ran");

    // Ctrl+Shift+V keeps pasting the clipboard.
    x.key("ctrl+shift+v");
    await onScreen(paneB, "echo from-clipboard");
    x.key("Return");
    await mark(outB, "after-ctrl-shift-v");
    assert.deepEqual(lines(outB).slice(-2), ["from-clipboard", "after-ctrl-shift-v"]);
  });

  test("the keyboard comes back to the pane after the palette, a dialog and the find bar", async () => {
    const backInB = (what) => until(`B's terminal focused after ${what}`, async () => (await focusedPane()) === paneB);
    const paletteOpen = () => until("the palette's field", () => js("return document.activeElement?.matches('.palette-input')"));
    const paletteGone = () => until("the palette closed", () => js("return !document.querySelector('.palette')"));
    await fromPaneB();

    x.key("ctrl+shift+k");
    await paletteOpen();
    x.type("Theme: Neon");
    x.key("Return");
    await paletteGone();
    await backInB("the palette ran a theme");
    await mark(outB, "after-palette");

    x.key("ctrl+shift+k");
    await paletteOpen();
    x.key("Escape");
    await paletteGone();
    await backInB("the palette closed");

    // A dialog: the server editor, from the palette, closed with Escape.
    x.key("ctrl+shift+k");
    await paletteOpen();
    x.type("Add server");
    x.key("Return");
    await until("the server editor", () => js("return !!document.querySelector('.server-editor')"));
    x.key("Escape");
    await until("the editor closed", () => js("return !document.querySelector('.server-editor')"));
    await backInB("the dialog");
    await mark(outB, "after-dialog");

    // The find bar, closed with Escape and with its × button.
    x.key("ctrl+f");
    await until("the find field", () => js("return document.activeElement?.matches('.term-search input')"));
    x.type("pointer");
    x.key("Escape");
    await backInB("the find bar's Escape");
    x.key("ctrl+f");
    await until("the find field", () => js("return document.activeElement?.matches('.term-search input')"));
    await x.click(".term-search .icon-btn", 2);
    await backInB("the find bar's ×");
    await mark(outB, "after-find");
    await x.own("clipboard", "kept-on-the-clipboard");
  });

  test("find reopens with its last query selected, says when nothing matches, and zoom clears its match", async () => {
    await fromPaneB();
    const field = () => js(`const el = document.querySelector('.term-search input');
      return el && { value: el.value, start: el.selectionStart, end: el.selectionEnd, focused: document.activeElement === el };`);
    x.type("clear; seq -f 'line %g' 1 12\n");
    await textAt(paneB, "line 12");
    x.key("ctrl+f");
    await until("the find field", async () => (await field())?.focused);
    x.key("ctrl+a");
    x.type("line 2");
    await until("the query", async () => (await field()).value === "line 2");
    x.key("Escape");
    await until("B's terminal focused", async () => (await focusedPane()) === paneB);
    x.key("ctrl+f");
    await until("the find field again", async () => (await field())?.focused);
    assert.deepEqual(await field(), { value: "line 2", start: 0, end: 6, focused: true });
    // Typing replaces the selected query.
    x.type("line 3");
    await until("the new query", async () => (await field()).value === "line 3");
    await until("its match selected", () => js("return document.querySelectorAll(arguments[0]).length > 0", `${paneSel(paneB)} .xterm-selection div`));
    assert.equal(await js("return !!document.querySelector('.term-search-none')"), false);
    x.type("-nowhere");
    await until("the no-match note", () => js("return document.querySelector('.term-search-none')?.textContent.length > 0"));
    x.key("BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace");
    await until("a match again", () => js("return !document.querySelector('.term-search-none')"));
    x.key("Escape");
    await until("B's terminal focused", async () => (await focusedPane()) === paneB);
    await until("the match still drawn", () => js("return document.querySelectorAll(arguments[0]).length > 0", `${paneSel(paneB)} .xterm-selection div`));

    // Zoom draws every cell anew at its size; the match's highlight at the old size goes.
    x.key("ctrl+equal");
    await until("the font grown", () => js("return parseFloat(getComputedStyle(document.querySelector(arguments[0])).fontSize) > 14", `${paneSel(paneB)} .xterm-rows`));
    await until("no highlight left", () => js("return document.querySelectorAll(arguments[0]).length === 0", `${paneSel(paneB)} .xterm-selection div`));
    x.key("ctrl+0");
    await until("the font back", () => js("return parseFloat(getComputedStyle(document.querySelector(arguments[0])).fontSize) === 14", `${paneSel(paneB)} .xterm-rows`));
    // The program's selections copied nothing all along.
    assert.equal(x.selection("clipboard"), "kept-on-the-clipboard");
  });

  test("the password prompt with Save ticked connects on Enter and stores the password", async () => {
    assert.equal((await d.invoke("has_secret", { serverId: "pwbox" })).ok, false);
    const tabs = await js("return document.querySelectorAll('.ttab').length");
    await x.click('.server-list .srow[data-reorder-id="pwbox"]');
    await until("the password field", () => js("return document.activeElement?.matches('.pw-modal input[type=password]')"));
    x.type("s3cret-word");
    await x.click(".pw-modal .pw-save input");
    await until("Save ticked", () => js("return document.querySelector('.pw-modal .pw-save input').checked"));
    x.key("Return");
    await until("the prompt closed", () => js("return !document.querySelector('.pw-modal')"));
    await until("pwbox's tab", () => js("return document.querySelectorAll('.ttab').length === arguments[0] + 1", tabs));
    assert.equal(await js("return document.querySelector('.ttab.active .ttab-title').textContent"), "pwbox");
    assert.equal((await d.invoke("has_secret", { serverId: "pwbox" })).ok, true);
    await js("document.querySelector('.ttab.active .ttab-close').click()");
    await until("its tab closed", () => js("return document.querySelectorAll('.ttab').length === arguments[0]", tabs));
  });

  test("selected text stays readable in all twelve themes", async () => {
    await fromPaneB();
    // Two runs of full blocks: a block's middle is the text's colour, the gap between the runs the
    // selection's.
    const block = "\\342\\226\\210";
    x.type(`clear; b=$(printf '${block.repeat(6)}'); printf '%s %s\\n' $b $b\n`);
    const row = `${"\u2588".repeat(6)} ${"\u2588".repeat(6)}`;
    const glyph = await textAt(paneB, row, 2);
    const gap = await textAt(paneB, row, 6);
    // The user's selection: a triple click takes the row.
    x.move(...glyph);
    x.xdo("click", "--repeat", "3", "--delay", "60", "1");
    const selectionDiv = `${paneSel(paneB)} .xterm-selection div`;
    await until("the row selected", () => js("return document.querySelectorAll(arguments[0]).length > 0", selectionDiv));

    const shot = path.join(d.root, "theme.png");
    const pixel = (at) => {
      const out = spawnSync("convert", [shot, "-crop", `1x1+${at[0]}+${at[1]}`, "-depth", "8", "txt:-"], { encoding: "utf8" }).stdout;
      const [, r, g, b] = out.match(/\((\d+),(\d+),(\d+)/);
      return [Number(r), Number(g), Number(b)];
    };
    const themes = themeSelections();
    assert.equal(themes.size, 12);
    for (const [theme, selection] of themes) {
      x.key("ctrl+shift+k");
      await until("the palette's field", () => js("return document.activeElement?.matches('.palette-input')"));
      x.type(`Theme: ${theme}`);
      x.key("Return");
      await until(`${theme} applied`, async () => !(await js("return !!document.querySelector('.palette')")) && (await focusedPane()) === paneB);
      await until(`${theme}'s selection on the screen`, async () => {
        fs.writeFileSync(shot, Buffer.from(await d.http("GET", d.s("/screenshot")), "base64"));
        return near(pixel(gap), selection);
      });
      const [text, drawn] = [pixel(glyph), pixel(gap)];
      const ratio = contrast(text, drawn);
      assert.ok(ratio >= 3, `${theme}: selected text ${text} on ${drawn} has a contrast of ${ratio.toFixed(2)}`);
    }
  });
});
