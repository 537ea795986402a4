// Vitest counts a skipped or todo test as passed-over, not failed. This reporter writes out each
// one with why (and appends it to $QL_SKIP_LOG when that is set; scripts/test lists them at the
// end), and under CI (CI set, and not "false" or "0") fails the run: a skip there hides a test.
import fs from 'node:fs';
import path from 'node:path';
import type { Reporter, TestCase } from 'vitest/node';

const underCi = () => !['', '0', 'false'].includes(process.env.CI ?? '');

export default class SkipReporter implements Reporter {
  private skipped: string[] = [];

  onTestCaseResult(test: TestCase): void {
    const result = test.result();
    if (result.state !== 'skipped') return;
    this.skipped.push(`${test.fullName} (${path.basename(test.module.moduleId)}): ${result.note || test.options.mode}`);
  }

  onTestRunEnd(): void {
    if (this.skipped.length === 0) return;
    for (const line of this.skipped) process.stderr.write(`skipped: ${line}\n`);
    if (process.env.QL_SKIP_LOG) fs.appendFileSync(process.env.QL_SKIP_LOG, this.skipped.map((l) => `${l}\n`).join(''));
    if (underCi()) {
      process.stderr.write(`${this.skipped.length} test(s) skipped: under CI a skipped test fails the run\n`);
      process.exitCode = 1;
    }
    this.skipped = [];
  }
}
