#!/usr/bin/env python3
"""The page's floor check fails on an upward import written in any import form, on a same-floor
import, a folder with no floor, a cycle of type-only imports, an import of the entry points from
below and an import that names no file; it passes a sound tree, a commented-out import and
package imports. Each case is a temporary tree."""
import subprocess
import sys
import tempfile
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "scripts" / "frontend_floors.py"

DOC = """# A small page

## The page's floors

```
floor 1  bridge/    the bottom
floor 2  ui/        above it
         keys/      beside it
floor 3  store/     the store
floor 4  ./         the entry points
```
"""

# What the lower modules hold; each case adds the files it names.
BASE = {
    "bridge/api.ts": "export const api = 1;\n",
    "ui/menu.ts": "import { api } from '../bridge/api';\nexport const menu = api;\n",
    "keys/keys.ts": "export const keys = 2;\n",
    "store/b.ts": "import { menu } from '../ui/menu';\nexport const b = menu;\nexport type B = number;\n",
    "store/index.ts": "export const c = 3;\n",
    "main.tsx": "import { b } from './store/b';\nimport './styles.css';\nexport default b;\n",
    "styles.css": "body {}\n",
}
UPWARD = "src/ui/ (floor 2) imports src/store/, above it (floor 3)"

FORMS = [
    "import { b } from '../store/b';",
    'import { b } from "../store/b";',
    "import type { B } from '../store/b';",
    "import { type B } from '../store/b';",
    "import '../store/b';",
    "export { b } from '../store/b';",
    "export * from '../store/b';",
    "export type { B } from '../store/b';",
    "export const m = () => import('../store/b');",
    "export type M = typeof import('../store/b');",
    "export const m = require('../store/b');",
    "import {\n  b,\n  type B,\n} from '../store/b';",
    "import { b } from '../store/b.js';",
    "import { c } from '../store';",
    "import { c } from '../store/index';",
    "export const x = 1; import { b } from '../store/b';",
]

CASES = [
    # (what, extra files, expected exit status, what stderr says)
    ("a sound tree", {}, 0, ""),
    *((f"an upward import: {form!r}", {"ui/up.ts": form + "\n"}, 1, UPWARD) for form in FORMS),
    ("an upward import from a deeper folder", {"ui/parts/up.tsx": "import { b } from '../../store/b';\n"}, 1, UPWARD),
    ("a same-floor import", {"ui/side.ts": "import { keys } from '../keys/keys';\n"}, 1,
     "src/ui/ imports src/keys/, on its own floor 2"),
    ("a folder with no floor", {"gadgets/g.ts": "import { api } from '../bridge/api';\n"}, 1, "src/gadgets/ has no floor"),
    ("the entry points imported from below", {"store/up.ts": "import b from '../main';\n"}, 1,
     "src/store/ (floor 3) imports src/, above it (floor 4)"),
    ("a cycle of type-only imports", {
        "store/one.ts": "import type { Two } from './two';\nexport type One = { two?: Two };\n",
        "store/two.ts": "import type { One } from './one';\nexport type Two = { one?: One };\n",
    }, 1, "an import cycle: src/store/one.ts -> src/store/two.ts -> src/store/one.ts"),
    ("an import that names no file", {"store/lost.ts": "import { gone } from './gone';\n"}, 1,
     "src/store/lost.ts imports './gone', which names no file"),
    ("an import from outside src", {"store/out.ts": "import x from '../../tests/x';\n", "../tests/x.ts": "export default 1;\n"}, 1, "outside src/"),
    ("commented-out imports", {"ui/quiet.ts": "// import { b } from '../store/b';\n/* export * from '../store/b';\n   import('../store/b') */\nexport const q = 1;\n"}, 0, ""),
    ("packages", {"ui/lib.tsx": "import { useState } from 'react';\nimport type { Terminal } from '@xterm/xterm';\nexport const s = useState;\n"}, 0, ""),
]


def run(files: dict[str, str], doc: str | None) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as root:
        if doc is not None:
            (Path(root) / "docs").mkdir()
            (Path(root) / "docs" / "architecture.md").write_text(doc)
        for name, text in files.items():
            path = Path(root) / "frontend" / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)


def main() -> int:
    failures = 0
    for what, extra, expected, says in CASES:
        result = run({**BASE, **extra}, DOC)
        if result.returncode != expected or says not in result.stderr:
            print(f"{what}: exit {result.returncode}, expected {expected}; {result.stderr!r}", file=sys.stderr)
            failures += 1
    # With no docs of its own the tree is held to this checkout's floors, where ui/ is below store/.
    real = {"store/appStore.ts": "export const useAppStore = 1;\n", "ui/up.ts": "import { useAppStore } from '../store/appStore';\n"}
    result = run(real, None)
    if result.returncode != 1 or "src/ui/ (floor 2) imports src/store/, above it" not in result.stderr:
        print(f"the checkout's floors: exit {result.returncode}; {result.stderr!r}", file=sys.stderr)
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
