// Writes what a coding agent writes while it works (bench/lib/agent_output.mjs), for ever, at its
// pace times the second argument: `node agent_like.mjs SEED [PACE]`. Run in a pane by the
// long-session benchmark.
import { setTimeout as sleep } from "node:timers/promises";

import { agentSteps } from "./lib/agent_output.mjs";

const seed = Number(process.argv[2]) || 1;
const pace = Number(process.argv[3]) || 1;
process.stdout.on("error", () => process.exit(0));
for (let round = 0; ; round++) {
  for (const [wait, text] of agentSteps(seed * 7919 + round, pace)) {
    if (wait > 0) await sleep(wait);
    if (text) process.stdout.write(text);
  }
}
