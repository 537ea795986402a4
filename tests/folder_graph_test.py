#!/usr/bin/env python3
"""The folder graph check fails on each broken floor and passes a sound tree."""
import subprocess
import sys
import tempfile
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "scripts" / "folder_graph.py"

CASES = [
    # (what, {file: included folder}, expected exit status)
    ("sound floors", {"core/a.h": None, "platform/b.cpp": "core", "lib/c.cpp": "platform"}, 0),
    ("a cycle", {"store/a.cpp": "ssh", "ssh/b.cpp": "store"}, 1),
    ("a subsystem including lib", {"store/a.cpp": "lib", "lib/b.cpp": "core", "core/c.h": None}, 1),
    ("platform including more than core", {"platform/a.cpp": "records", "records/b.h": None}, 1),
]


def main() -> int:
    failures = 0
    for what, files, expected in CASES:
        with tempfile.TemporaryDirectory() as root:
            for name, target in files.items():
                path = Path(root) / "src" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(f'#include "{target}/x.h"\n' if target else "\n")
                if target:
                    (Path(root) / "src" / target).mkdir(parents=True, exist_ok=True)
            status = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True).returncode
        if status != expected:
            print(f"{what}: exit {status}, expected {expected}", file=sys.stderr)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
