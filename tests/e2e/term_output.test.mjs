// Terminal output in the real program under Xvfb: links open through the desktop's opener (a
// recording one), OSC 52 only from the pane the user looks at, a typed path stays one shell word,
// only the top frame's bridge reaches the host, and a flood under flow control arrives whole, in
// order and drawn to its end.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop } from "./lib/desktop_harness.mjs";
import { Panes, until } from "./lib/panes.mjs";

const osc52 = (text) => `printf '\\033]52;c;%s\\007' "$(printf %s '${text}' | base64)"`;

describe("terminal output", { timeout: 240000 }, () => {
  const d = new Desktop();
  const p = new Panes(d);
  const clip = async () => (await d.invoke("clipboard:read_text", {})).ok;
  const opened = () => (fs.existsSync(d.openedFile) ? fs.readFileSync(d.openedFile, "utf8").split("\n").filter(Boolean) : []);

  // A home folder whose name a shell would split or run: the paste folder, and so every typed
  // path of a pasted image, lies inside it.
  let home;
  before(async () => {
    const root = d.makeProfile();
    home = path.join(root, "it's $(touch pwned) a home");
    fs.mkdirSync(home, { mode: 0o700 });
    d.dirs.HOME = home;
    await d.start();
    await d.newSession([]);
    await until("the welcome view", () => d.exec("return !!window.__QUORLANE__ && !!document.querySelector('.welcome')"));
    await d.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }))");
    await until("the session", () => p.connected());
  });

  after(async () => { await d.stop(); });

  // A click on the middle of `len` cells at (row, col) of the first pane's screen, as a user makes
  // it; by cell geometry, so that it holds for either renderer.
  const clickCells = (size, row, col, len) => d.execAsync(`const [size, row, col, len, done] = arguments;
    const screen = document.querySelector('.terminal-wrap .xterm-screen').getBoundingClientRect();
    const w = screen.width / size.cols, h = screen.height / size.rows;
    const x = screen.left + (col + len / 2) * w, y = screen.top + (row + 0.5) * h;
    const fire = (type) => document.elementFromPoint(x, y).dispatchEvent(new MouseEvent(type,
      { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: type === 'mousedown' ? 1 : 0 }));
    fire('mousemove');
    setTimeout(() => { fire('mousemove'); fire('mousedown'); fire('mouseup'); fire('click'); setTimeout(done, 100); }, 300);`,
    [size, row, col, len]);

  test("links in output open through the opener, only for http, https and mailto, a mail link with its address only", async () => {
    await p.type(0, "clear; stty size\uE007");
    const [, rows, cols] = await p.output(0, /^(\d+) (\d+)$/m, "the terminal's size");
    const size = { rows: Number(rows), cols: Number(cols) };
    const lines = ["see https://example.com/plain-link now", "osc8-link file-link mail-link"];
    await p.type(0, "clear; printf '\\033[?25l" + lines[0] + "\\n" +
      "\\033]8;;https://example.com/osc8-target\\033\\\\osc8-link\\033]8;;\\033\\\\ " +
      "\\033]8;;file:///etc/passwd\\033\\\\file-link\\033]8;;\\033\\\\ " +
      "\\033]8;;mailto:me@example.com?subject=hi&attach=/etc/passwd\\033\\\\mail-link\\033]8;;\\033\\\\\\n'; sleep 30\uE007");
    await sleep(1000);
    for (const [row, text] of [[0, "https://example.com/plain-link"], [1, "osc8-link"], [1, "file-link"], [1, "mail-link"]]) {
      await clickCells(size, row, lines[row].indexOf(text), text.length);
    }
    await until("three addresses opened", () => opened().length >= 3).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(opened())} ${JSON.stringify(size)}`); });
    await sleep(500);
    // A mail link reaches the mail program with its address and subject, not the file it names.
    assert.deepEqual(opened().sort(), ["https://example.com/osc8-target", "https://example.com/plain-link", "mailto:me@example.com?subject=hi"]);
    await p.type(0, "\uE009c\uE000");
  });

  test("OSC 52 from a background pane is refused; the shown pane sets the clipboard", async () => {
    await d.invoke("clipboard:write_text", { text: "-" });
    await p.key(0, { key: "T", ctrlKey: true, shiftKey: true });
    await until("a second tab", async () => (await p.count()) === 2 && (await p.connected()));
    // Written by the second tab's shell after the first tab is shown again; then the shell moves to
    // a folder of its own, which its prompt reports (OSC 7) behind the OSC 52 in the same output.
    const moved = path.join(d.root, "after-background-osc52");
    fs.mkdirSync(moved);
    await p.type(1, `sleep 3; ${osc52("from-background")}; cd '${moved}'\uE007`);
    await p.key(1, { key: "1", ctrlKey: true, code: "Digit1" });
    await until("the first tab shown", () => d.exec("return document.querySelectorAll('.terminal-wrap')[0].offsetHeight > 0"));
    // The background pane has taken its OSC 52 once its tab names the folder that came after it.
    await until("the background pane's report of its folder", () => d.exec(
      "return document.querySelectorAll('.ttab')[1]?.title.endsWith(arguments[0]) ?? false", [moved]), 20000);
    assert.equal(await d.exec("return document.querySelectorAll('.terminal-wrap')[1].offsetHeight"), 0, "the second tab stayed hidden");
    assert.equal(await clip(), "-");
    await p.type(0, `${osc52("from-shown")}\uE007`);
    await until("the shown pane's clipboard write", async () => (await clip()) === "from-shown");
  });

  test("lines that output put on the clipboard ask before they are pasted into a shell that does not bracket pastes", async () => {
    const marker = path.join(d.root, "planted-ran");
    const planted = `touch '${marker}'\n`;
    let round = 0;
    // A command of its own, seen done: what was pasted before it has reached the shell. Reading
    // the pane copies it, so the clipboard is planted again before each paste.
    const roundTrip = async () => {
      const m = `round-${++round}`;
      await p.type(0, `echo ${m}-$((6*7))\uE007`);
      await p.output(0, new RegExp(`^${m}-42$`), m);
    };
    const plant = async () => {
      await p.type(0, `clear; printf '\\033]52;c;%s\\007' "$(printf '%s\\n' "touch '${marker}'" | base64 -w0)"\uE007`);
      await until("the planted clipboard", async () => (await clip()) === planted);
      // The shell's next prompt alone on the cleared screen: the paste mode it sets before its
      // prompt has reached the emulator too (on a loaded machine the paste came before it).
      await until("the prompt after it", () => d.exec(`const rows = [...document.querySelectorAll('.terminal-wrap')[0]
        .querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.trimEnd());
        return /[$#]$/.test(rows[0]) && rows.slice(1).every((r) => r === '');`));
    };
    const paste = () => p.key(0, { key: "V", ctrlKey: true, shiftKey: true });
    const question = (ok) => until("the paste's question", async () => (await d.invoke("automation:answer_dialog", { ok })).ok, 20000);

    await p.type(0, "bind 'set enable-bracketed-paste off'\uE007");
    await plant();
    await paste();
    // It names the one line that would run.
    assert.match(await question(false), /(^|\D)1(\D|$)/);
    await roundTrip();
    assert.equal(fs.existsSync(marker), false);
    await plant();
    await paste();
    await question(true);
    await until("the pasted line run", () => fs.existsSync(marker));
    fs.rmSync(marker);

    // Bracketed, the shell takes the paste as text to edit: no question, nothing runs.
    await p.type(0, "bind 'set enable-bracketed-paste on'\uE007");
    await plant();
    await paste();
    await until("the paste on the command line", () => d.exec(`return [...document.querySelectorAll('.terminal-wrap .xterm-rows > div')]
      .some((row) => /[$#] touch '.*planted-ran'/.test(row.textContent))`));
    assert.equal((await d.invoke("automation:answer_dialog", { ok: false })).ok, null);
    await p.type(0, "\uE009c\uE000");
    await roundTrip();
    assert.equal(fs.existsSync(marker), false);
  });

  test("counts of line, column and repeat sequences cannot freeze the window", async () => {
    // The repeat right after the character it repeats; then the others.
    const finals = ["b", "L", "M", "S", "T", "I", "Z", "@", "P", "X"];
    const seq = finals.map((f) => `\\033[2147483647${f}`).join("");
    await p.type(0, `clear; printf 'A${seq}'; echo; echo counted-$((6*7))\uE007`);
    await p.output(0, /^counted-42$/, "the line after the sequences", 30000);
  });

  test("a typed path with ', $() and spaces arrives as one argument", async () => {
    // A dropped local image is typed as it lies (in the home folder with its awkward name).
    const image = path.join(home, "shot $(id) it's `date`.png");
    fs.writeFileSync(image, Buffer.from("89504e470d0a1a0a0000000d49484452", "hex"));
    await p.type(0, "clear; cd; printf '<%s>\\n' ");
    await sleep(300);
    await d.invoke("automation:emit", { event: "window:drag-drop", count: 1, payload: { type: "drop", paths: [image], position: { x: 300, y: 300 } } });
    await sleep(1500);
    await p.type(0, "\uE007");
    const [, typed] = await p.output(0, /^<(.*)>$/m, "the argument");
    assert.equal(typed, image);
    assert.ok(!fs.existsSync(path.join(home, "pwned")));
  });

  test("a message without the top frame's bridge key is refused, as from a subframe", async () => {
    const answer = await d.execAsync(`const done = arguments[0];
      window.webkit.messageHandlers.quorlane.postMessage(JSON.stringify({ t: "invoke", cmd: "app:version", args: {} }))
        .then((text) => done(JSON.parse(text)), (e) => done({ failed: String(e) }));`);
    assert.deepEqual(answer, { err: "command app:version not allowed here" });
    assert.ok((await d.invoke("app:version", {})).ok);
  });

  test("a flood under flow control arrives whole and in order", async () => {
    await d.invoke("clipboard:write_text", { text: "-" });
    // 400,000 numbered lines (about 2.7 MiB): far more than the window of unacknowledged output.
    // The pane's buffer keeps the last lines; their checksum is compared with the shell's own.
    const lines = 400000;
    await p.type(0, `clear; seq 1 ${lines}; ${osc52("flood-done")}\uE007`);
    await until("the end of the flood", async () => (await clip()) === "flood-done", 120000, 50);
    // Frames are paced while the flood is parsed, but its end is drawn, not only kept.
    await until("the last line on screen", () => d.exec(`return [...document.querySelectorAll('.terminal-wrap .xterm-rows > div')]
      .some((row) => row.textContent.trim() === '${lines}')`), 5000, 50);
    const text = await p.text(0);
    const numbers = text.split(/\r?\n/).map((l) => l.trim()).filter((l) => /^\d+$/.test(l)).map(Number);
    assert.ok(numbers.length > 1000, `${numbers.length} lines kept`);
    assert.equal(numbers.at(-1), lines);
    for (let i = 1; i < numbers.length; i++) assert.equal(numbers[i], numbers[i - 1] + 1, `line after ${numbers[i - 1]}`);
  });
});
