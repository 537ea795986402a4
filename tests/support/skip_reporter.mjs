// A node --test reporter that sees skips: node counts a skipped or unfinished (todo) test as
// passed. Each is written out with why, and appended to $QL_SKIP_LOG when that is set (scripts/test
// lists them at the end). Under CI (CI set, and not "false" or "0") any skip fails the run: a peer
// that CI needs and cannot start is a failure, not a pass. Use it beside another reporter:
//   node --test --test-reporter=spec --test-reporter-destination=stdout \
//     --test-reporter=tests/support/skip_reporter.mjs --test-reporter-destination=stderr FILE
import fs from "node:fs";
import path from "node:path";

const underCi = () => !["", "0", "false"].includes(process.env.CI ?? "");

export default async function* skipReporter(source) {
  const skipped = [];
  for await (const { type, data } of source) {
    if (type !== "test:pass" && type !== "test:fail") continue;
    const why = data.skip !== undefined ? data.skip : data.todo;
    if (why === undefined) continue;
    const where = data.file ? ` (${path.basename(data.file)})` : "";
    const line = `${data.name}${where}: ${typeof why === "string" && why ? why : data.skip !== undefined ? "skipped" : "todo"}`;
    skipped.push(line);
    yield `skipped: ${line}\n`;
  }
  if (skipped.length === 0) return;
  if (process.env.QL_SKIP_LOG) fs.appendFileSync(process.env.QL_SKIP_LOG, skipped.map((l) => `${l}\n`).join(""));
  if (underCi()) {
    yield `${skipped.length} test(s) skipped: under CI a skipped test fails the run\n`;
    process.exitCode = 1;
  }
}
