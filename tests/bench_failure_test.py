#!/usr/bin/env python3
"""A broken benchmark fails: with the OpenSSH client missing from PATH, the SSH session benchmark
reports its peer's error and exits non-zero, and so does scripts/bench, the benchmark step of
scripts/test.

usage: bench_failure_test.py <ssh_session_bench binary>"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def path_without(name: str, folder: Path) -> str:
    """A PATH of one folder holding links to every program of PATH but `name`."""
    for d in os.environ.get("PATH", "/usr/bin:/bin").split(":"):
        if not d or not os.path.isdir(d):
            continue
        for entry in os.scandir(d):
            link = folder / entry.name
            if entry.name != name and not link.exists():
                link.symlink_to(Path(d) / entry.name)
    return str(folder)


def main() -> int:
    binary = Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as root:
        bin_dir = Path(root) / "bin"
        bin_dir.mkdir()
        env = dict(os.environ, PATH=path_without("ssh", bin_dir), QL_BENCH_QUICK="1",
                   QL_BUILD_DIR=str(binary.parent.parent))
        failures = 0
        for what, argv, text in [
            ("the benchmark", [str(binary), "--benchmark_filter=BM_OpenSshExec"], "ssh failed"),
            ("the benchmark step", [str(SOURCE / "scripts" / "bench"), binary.name], f"{binary.name} failed"),
        ]:
            r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=600)
            out = r.stdout + r.stderr
            if r.returncode == 0 or text not in out:
                print(f"{what} without ssh: exit {r.returncode}\n{out}", file=sys.stderr)
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
