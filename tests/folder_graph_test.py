#!/usr/bin/env python3
"""The folder graph check fails on each broken floor (a same-floor and an upward include among them),
whatever form the include takes, and passes a sound tree."""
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
    # The floors of docs/architecture.md, each broken alone (no cycle, no lib, no platform).
    ("a same-floor include", {"store/a.cpp": "local", "local/b.h": "core"}, 1, "src/store includes src/local, on its own floor 4"),
    ("an upward include", {"fs/a.cpp": "ssh", "ssh/b.h": "core"}, 1, "src/fs (floor 3) includes src/ssh, above it (floor 5)"),
    ("a folder with no floor", {"gadgets/a.cpp": "core", "core/b.h": None}, 1, "src/gadgets has no floor"),
    ("lower floors only", {"paste/a.cpp": "sftp", "sftp/b.cpp": "ssh", "ssh/c.cpp": "session", "session/d.h": "command"}, 0),
]

# A tree with its own docs/architecture.md is checked against that one's floors.
OWN_DOC = """# Layers of a small tree

## Layers

```
floor 1  base/      the bottom
         util/      beside it
floor 2  app/       on top
```
"""
OWN_DOC_CASES = [
    ("the tree's own floors", {"app/a.cpp": "util", "util/b.h": None, "base/c.h": None}, 0, ""),
    ("the tree's own same floor", {"util/a.cpp": "base", "base/b.h": None}, 1, "src/util includes src/base, on its own floor 1"),
]

# Each form of include in src/fs (floor 3), resolved as the compiler would, in a tree that holds
# src/ssh (floor 5), src/sftp (floor 6) and src/core (floor 1); (what, extra files, expected, says).
UPWARD = "src/fs (floor 3) includes src/ssh, above it (floor 5)"
FORM_TREE = {"ssh/x.h": "", "sftp/x.h": "", "core/x.h": ""}
FORM_CASES = [
    ("an angled include", {"fs/a.cpp": "#include <ssh/x.h>"}, 1, UPWARD),
    ("a quoted include up a folder", {"fs/a.cpp": '#include "../ssh/x.h"'}, 1, UPWARD),
    ("a quoted include from here and up", {"fs/a.cpp": '#include "./../ssh/x.h"'}, 1, UPWARD),
    ("an include through another folder", {"fs/a.cpp": '#include "sftp/../ssh/x.h"'}, 1, UPWARD),
    ("an angled include through another folder", {"fs/a.cpp": "#include <core/../ssh/x.h>"}, 1, UPWARD),
    ("a spaced include", {"fs/a.cpp": "  #  include   <ssh/x.h>  // the session"}, 1, UPWARD),
    ("a header of another kind in a subfolder", {"fs/detail/a.inc": '#include "../../ssh/x.h"'}, 1, UPWARD),
    ("a header in the file's own folder comes first", {"fs/a.cpp": '#include "ssh/x.h"', "fs/ssh/x.h": ""}, 0, ""),
    ("an angled include skips the file's own folder", {"fs/a.cpp": "#include <ssh/x.h>", "fs/ssh/x.h": ""}, 1, UPWARD),
    ("a relative include of a lower floor", {"fs/a.cpp": '#include "../core/x.h"'}, 0, ""),
    ("a system header", {"fs/a.cpp": "#include <sys/stat.h>\n#include <libssh/libssh.h>"}, 0, ""),
]


def check(what: str, root: str, expected: int, says: str) -> bool:
    run = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)
    if run.returncode != expected or says not in run.stderr:
        print(f"{what}: exit {run.returncode}, expected {expected}; {run.stderr!r}", file=sys.stderr)
        return False
    return True


def main() -> int:
    failures = 0
    for what, files, expected, says in FORM_CASES:
        with tempfile.TemporaryDirectory() as root:
            for name, text in (FORM_TREE | files).items():
                path = Path(root) / "src" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text + "\n")
            failures += not check(what, root, expected, says)
    cases = [(c + ("",))[:4] + (None,) for c in CASES] + [c + (OWN_DOC,) for c in OWN_DOC_CASES]
    for what, files, expected, says, doc in cases:
        with tempfile.TemporaryDirectory() as root:
            if doc:
                (Path(root) / "docs").mkdir()
                (Path(root) / "docs" / "architecture.md").write_text(doc)
            for name, target in files.items():
                path = Path(root) / "src" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(f'#include "{target}/x.h"\n' if target else "\n")
                if target:
                    (Path(root) / "src" / target).mkdir(parents=True, exist_ok=True)
            failures += not check(what, root, expected, says)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
