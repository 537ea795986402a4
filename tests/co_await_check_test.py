#!/usr/bin/env python3
"""The co_await check finds a capturing lambda in a co_await expression, and nothing else."""
import subprocess
import sys
import tempfile
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "scripts" / "co_await_check.py"
sys.path.insert(0, str(SCRIPT.parent))
from co_await_check import faults_in  # noqa: E402

CASES = [
    # (what, code, lines reported)
    ("a capturing lambda as an argument",
     "auto r = co_await run_blocking(pool, [path] { return read(path); });", [1]),
    ("one spread over lines, reported once",
     "x();\nco_await asio::async_initiate<A, void()>(\n    [s = p.get()](auto h) {\n        auto in = [h] {};\n    },\n    tok);", [3]),
    ("a default capture", "co_return co_await f(a, [&] { return 1; });", [1]),
    ("inside a condition", "if (auto r = co_await g([v = std::move(v)]() mutable { return v; })) {}", [1]),
    ("a named lambda moved in", "auto work = [path] { return read(path); };\nco_await run_blocking(pool, std::move(work));", []),
    ("a lambda without captures", "auto t = co_await with_timeout([]() -> Task<int> { co_return 1; }(), 5ms);", []),
    ("a subscript", "co_await send(buffers[i], parts[n - 1]);", []),
    ("a lambda after the statement", "co_await sleep_for(d);\nauto f = [x] { return x; };", []),
    ("comments and texts", '// co_await f([x] {});\nauto s = "co_await f([x] {})";\n/* co_await g([y] {}); */', []),
]


def main() -> int:
    failures = 0
    for what, code, expected in CASES:
        if (got := faults_in(code)) != expected:
            print(f"{what}: lines {got}, expected {expected}", file=sys.stderr)
            failures += 1
    # The script's own exit status on a tree, with the file and line named.
    with tempfile.TemporaryDirectory() as root:
        (Path(root) / "src" / "a").mkdir(parents=True)
        (Path(root) / "src" / "a" / "x.cpp").write_text("Task<void> f() {\n    co_await g([s] { use(s); });\n}\n")
        run = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)
        if run.returncode != 1 or "src/a/x.cpp:2:" not in run.stderr:
            print(f"a faulty tree: exit {run.returncode}, {run.stderr!r}", file=sys.stderr)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
