// What a command-line coding agent writes while it works, as a list of steps [wait in ms, text]:
// a spinner redrawn in place with \r, coloured tool lines, diff blocks, step boxes, bursts and
// pauses. Seeded, so that a peer can be fed the very same writes; self-contained, so that a page
// can run it too (its source is passed along). `pace` divides every wait.
export function agentSteps(seed, pace = 1) {
  let s = (seed >>> 0) || 1;
  const rand = () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
  const pick = (xs) => xs[Math.floor(rand() * xs.length)];
  const wait = (ms) => Math.max(0, Math.round(ms / pace));
  const files = ["src/terminal/pane.ts", "src/ssh/connection.cpp", "README.md", "tests/e2e/agent.test.mjs", "frontend/src/App.tsx"];
  const tools = ["Read", "Edit", "Bash", "Grep", "Write", "Glob"];
  const words = ["update", "the", "handler", "so", "it", "keeps", "order", "when", "output", "arrives", "late", "✓", "한국어"];
  const spinner = ["⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"];
  const sentence = (n) => Array.from({ length: n }, () => pick(words)).join(" ");
  const steps = [];
  let spin = 0;
  // One working phase: a spinner with a growing count of seconds and tokens, redrawn in place.
  const thinking = (frames) => {
    for (let i = 0; i < frames; i++) {
      const t = (i / 10).toFixed(1);
      steps.push([wait(100), `\r\x1b[2K\x1b[38;5;208m${spinner[spin++ % spinner.length]}\x1b[0m Working… \x1b[2m(${t}s · ${i * 37} tokens · esc to interrupt)\x1b[0m`]);
    }
    steps.push([0, "\r\x1b[2K"]);
  };
  const toolLine = () => {
    const tool = pick(tools);
    steps.push([wait(30), `\x1b[32m⏺\x1b[0m \x1b[1m${tool}\x1b[0m(\x1b[36m${pick(files)}\x1b[0m)\r\n  ⎿  \x1b[2m${sentence(6)}\x1b[0m\r\n`]);
  };
  const diff = () => {
    let text = `\x1b[1m@@ -${Math.floor(rand() * 400)},7 +${Math.floor(rand() * 400)},8 @@\x1b[0m\r\n`;
    const n = 4 + Math.floor(rand() * 12);
    for (let i = 0; i < n; i++) {
      const r = rand();
      if (r < 0.3) text += `\x1b[48;5;22m\x1b[97m+ ${sentence(8)}\x1b[0m\r\n`;
      else if (r < 0.55) text += `\x1b[48;5;52m\x1b[97m- ${sentence(8)}\x1b[0m\r\n`;
      else text += `\x1b[2m  ${sentence(8)}\x1b[0m\r\n`;
    }
    steps.push([wait(20), text]);
  };
  const box = () => {
    const width = 60;
    const title = ` Step ${1 + Math.floor(rand() * 9)}: ${sentence(3)} `;
    let text = `\x1b[35m╭${"─".repeat(2)}${title}${"─".repeat(Math.max(0, width - title.length - 2))}╮\x1b[0m\r\n`;
    for (let i = 0; i < 3; i++) {
      const line = ` ${sentence(5)}`.slice(0, width);
      text += `\x1b[35m│\x1b[0m${line}${" ".repeat(Math.max(0, width - line.length))}\x1b[35m│\x1b[0m\r\n`;
    }
    text += `\x1b[35m╰${"─".repeat(width)}╯\x1b[0m\r\n`;
    steps.push([wait(20), text]);
  };
  const burst = () => {
    let text = "";
    const n = 50 + Math.floor(rand() * 200);
    for (let i = 0; i < n; i++) text += `\x1b[${31 + (i % 7)}m${i.toString().padStart(4)}\x1b[0m ${sentence(10)}\r\n`;
    steps.push([wait(10), text]);
  };
  for (let round = 0; round < 12; round++) {
    thinking(5 + Math.floor(rand() * 40));
    const k = 1 + Math.floor(rand() * 4);
    for (let i = 0; i < k; i++) {
      const r = rand();
      if (r < 0.4) toolLine();
      else if (r < 0.6) diff();
      else if (r < 0.8) box();
      else burst();
    }
    // A pause, as while the agent waits for its model or for the user.
    steps.push([wait(500 + rand() * 3000), ""]);
  }
  return steps;
}
