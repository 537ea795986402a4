// The text of the render benchmarks: every line coloured, some bold, some in 256 colours, with
// wide characters. Self-contained, so that a page can run it too (its source is passed along).
// Lines end as in a file; what a pane's emulator receives of it through a pty ends them with CR LF.
export function mixedOutput(bytes, lineEnd = "\n") {
  const words = ["build", "ok", "warning:", "src/terminal/pane.ts", "42", "✓", "한국어", "error", "--", "0x7f"];
  const enc = new TextEncoder();
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    let line = "";
    for (let w = 0; w < 12; w++) {
      const c = 30 + ((i + w) % 8);
      line += (w % 3 === 0 ? `\x1b[1;${c}m` : `\x1b[${c}m`) + words[(i * 7 + w) % words.length] + "\x1b[0m ";
    }
    line += `\x1b[38;5;${i % 256}m#${i}\x1b[0m${lineEnd}`;
    lines.push(line);
    size += enc.encode(line).length;
  }
  return lines.join("");
}
