#!/usr/bin/env python3
"""A skipped test is seen: a gtest binary with our main and node --test with our skip reporter
print each skip with why and list it in $QL_SKIP_LOG; under CI the run fails, elsewhere a gtest
binary whose tests passed but some skipped exits with the code ctest reports as skipped.

usage: skip_rule_test.py <skip_rule_fixture binary> <skipped exit code>"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

TESTS = Path(__file__).resolve().parent
REPORTER = TESTS / "support" / "skip_reporter.mjs"
NODE_FIXTURE = TESTS / "fixtures" / "skip_rule" / "skipping.test.mjs"
WHY = "the peer is missing here"


def run(argv, ci, log, extra=()):
    env = {k: v for k, v in os.environ.items() if k not in ("CI", "NODE_OPTIONS", "NODE_TEST_CONTEXT")}
    if ci is not None:
        env["CI"] = ci
    env["QL_SKIP_LOG"] = log
    return subprocess.run([*argv, *extra], env=env, capture_output=True, text=True, timeout=120)


def main() -> int:
    fixture, skipped_exit = sys.argv[1], int(sys.argv[2])
    gtest = [fixture]
    # As scripts/test runs node --test.
    node = ["node", "--test", "--test-reporter=spec", "--test-reporter-destination=stdout",
            f"--test-reporter={REPORTER}", "--test-reporter-destination=stderr", str(NODE_FIXTURE)]
    cases = [
        # (what, command, extra arguments, CI, exit code, the skip's line expected in the log)
        ("gtest under CI", gtest, [], "true", 1, "SkipRule.Skips: " + WHY),
        ("gtest outside CI", gtest, [], None, skipped_exit, "SkipRule.Skips: " + WHY),
        ("gtest with CI=false", gtest, [], "false", skipped_exit, "SkipRule.Skips: " + WHY),
        ("gtest under CI, nothing skipped", gtest, ["--gtest_filter=SkipRule.Runs"], "true", 0, None),
        ("node under CI", node, [], "true", 1, "skips (skipping.test.mjs): " + WHY),
        ("node outside CI", node, [], None, 0, "skips (skipping.test.mjs): " + WHY),
        ("node with CI=0", node, [], "0", 0, "skips (skipping.test.mjs): " + WHY),
    ]
    failures = 0
    for what, argv, extra, ci, code, line in cases:
        with tempfile.NamedTemporaryFile("r", suffix=".log") as log:
            r = run(argv, ci, log.name, extra)
            logged = log.read().splitlines()
        out = r.stdout + r.stderr
        problems = []
        if r.returncode != code:
            problems.append(f"exit {r.returncode}, expected {code}")
        if line is None and logged:
            problems.append(f"logged {logged}")
        if line is not None:
            if logged != [line]:
                problems.append(f"logged {logged}, expected [{line!r}]")
            if WHY not in out:
                problems.append("the reason was not printed")
        if problems:
            print(f"{what}: {'; '.join(problems)}\n{out}", file=sys.stderr)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
