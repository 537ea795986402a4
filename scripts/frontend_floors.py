#!/usr/bin/env python3
"""Prints which folder of frontend/src imports which, and fails when the floors break: a folder
imports only folders on lower floors, none on its own floor and none above it, every folder has a
floor, no module imports itself round (type-only imports count), and every relative import names
a file that is there. The floors are read from the page's block of docs/architecture.md (the
checked tree's own, else this checkout's). Files directly in src/ are the folder "./".

Every import form counts: import … from, import type, a bare import, export … from, export * from,
import() (typeof import() too) and require(), on one line or several."""
import re
import sys
from pathlib import Path

from floor_rules import DOC, find_cycle, floor_faults, read_floors

HEADING = "## The page's floors"
ROOT = "."
SOURCES = (".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs", ".mts", ".cts")
# What a specifier without an ending may name, in the bundler's order.
ENDINGS = ("", ".ts", ".tsx", ".d.ts", ".js", ".jsx", ".mjs", ".cjs", "/index.ts", "/index.tsx", "/index.js")
FLOOR_LINE = re.compile(r"^(?:floor (\d+)  |\s{9})([A-Za-z_0-9.-]+)/(?:\s|$)")

_Q = r"""(['"`])([^'"`\n]+)\1"""
IMPORT_FORMS = [
    # import x from '…', import { a, type B } from '…', import type X from '…', export … from '…'
    re.compile(r"(?:^|[;}\n])\s*(?:import|export)\b[^;'\"`]*?\bfrom\s*" + _Q),
    # import '…' (a module run for its effects, a stylesheet)
    re.compile(r"(?:^|[;}\n])\s*import\s*" + _Q),
    # import('…'), typeof import('…'), require('…')
    re.compile(r"\b(?:import|require)\s*\(\s*" + _Q + r"\s*[,)]"),
]


def strip_comments(text: str) -> str:
    """The text with its comments blanked out and its strings kept, so that a commented-out
    import counts for nothing. Line breaks stay where they were."""
    out: list[str] = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j) or " ")
            i = j
        elif c in "'\"`":
            j = i + 1
            while j < n and text[j] != c and not (c != "`" and text[j] == "\n"):
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def specifiers(text: str) -> set[str]:
    code = strip_comments(text)
    found: set[str] = set()
    for form in IMPORT_FORMS:
        found.update(m.group(2) for m in form.finditer(code))
    return found


def resolve(src: Path, here: Path, spec: str) -> Path | None:
    """The file a relative specifier names, or None; a package name is not ours to check."""
    base = (here.parent / spec.split("?", 1)[0]).resolve()
    for ending in ENDINGS:
        candidate = Path(str(base) + ending)
        if candidate.is_file():
            return candidate
    # A .js specifier may name its .ts source.
    if base.suffix == ".js":
        for ending in (".ts", ".tsx"):
            if (candidate := base.with_suffix(ending)).is_file():
                return candidate
    return None


def folder_of(src: Path, path: Path) -> str:
    rel = path.relative_to(src)
    return rel.parts[0] if len(rel.parts) > 1 else ROOT


def module_graph(src: Path) -> tuple[dict[Path, set[Path]], list[str]]:
    """Module -> the modules it imports (stylesheets and other files included), and the faults of
    imports that name nothing or reach outside src/."""
    graph: dict[Path, set[Path]] = {}
    faults: list[str] = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file() or "node_modules" in path.parts:
            continue
        path = path.resolve()
        graph[path] = set()
        for spec in sorted(specifiers(path.read_text(encoding="utf-8", errors="replace"))):
            if not spec.startswith((".", "/")):
                continue
            name = path.relative_to(src.resolve())
            target = resolve(src, path, spec) if spec.startswith(".") else None
            if target is None:
                faults.append(f"src/{name} imports {spec!r}, which names no file")
            elif not target.is_relative_to(src.resolve()):
                faults.append(f"src/{name} imports {spec!r}, outside src/")
            else:
                graph[path].add(target)
    return graph, faults


def folder_graph(src: Path, modules: dict[Path, set[Path]]) -> dict[str, set[str]]:
    src = src.resolve()
    folders = {folder_of(src, p) for p in src.rglob("*") if p.is_file() and "node_modules" not in p.parts}
    graph: dict[str, set[str]] = {name: set() for name in folders}
    for module, targets in modules.items():
        here = folder_of(src, module)
        for target in targets:
            there = folder_of(src, target)
            if there != here:
                graph[here].add(there)
    return graph


def label(name: str) -> str:
    return "src/" if name == ROOT else f"src/{name}/"


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    src = root / "frontend" / "src"
    doc = root / DOC if (root / DOC).is_file() else Path(__file__).resolve().parent.parent / DOC
    floors = read_floors(doc, HEADING, FLOOR_LINE)
    modules, faults = module_graph(src)
    graph = folder_graph(src, modules)
    for name in sorted(graph, key=lambda n: (floors.get(n, 0), n)):
        print(f"{label(name):16} -> {' '.join(label(t) for t in sorted(graph[name])) or '-'}")
    if cycle := find_cycle(modules):
        base = src.resolve()
        faults.append("an import cycle: " + " -> ".join(f"src/{p.relative_to(base)}" for p in cycle))
    faults += floor_faults(graph, floors, label, "imports")
    for fault in faults:
        print("error:", fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
