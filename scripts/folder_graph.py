#!/usr/bin/env python3
"""Prints which folder of src/ includes which, and fails when the floors break: a folder includes
only folders on lower floors, none on its own floor and none above it, and every folder has a
floor. The floors are read from the Layers block of docs/architecture.md (the checked tree's own,
else this checkout's). Also named: a cycle, src/lib included from outside, src/platform including
more than src/core.

An include counts where the compiler would find it: "…" first in the including file's own folder,
then like <…> in the include folders of the targets that build src/; a header not written yet is
taken in the first of those folders that exists."""
import os
import re
import sys
from pathlib import Path

from floor_rules import DOC, find_cycle, floor_faults, read_floors

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
# The -I folders of the targets that compile src/ (CMakeLists.txt, cmake/desktop.cmake), in order.
INCLUDE_DIRS = ("src", "app-config")
SOURCES = {".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp", ".tpp", ".c", ".cc", ".cpp", ".cxx"}
# "floor 3  fs/   ..." starts a floor; a folder further down the floor's lines starts in the same
# column, under the first folder.
FLOOR_LINE = re.compile(r"^(?:floor (\d+)  |\s{9})([a-z_0-9]+)/(?:\s|$)")


def resolve(root: Path, including: Path, delimiter: str, name: str) -> Path | None:
    """The file an include names, as the compiler finds it; None when it is none of the tree's."""
    dirs = ([str(including.parent)] if delimiter == '"' else []) + [str(root / d) for d in INCLUDE_DIRS]
    # Joined, not normalised: "a/../b.h" needs a/ to exist, as it does for the compiler.
    candidates = [os.path.join(d, name) for d in dirs]
    for found in (c for c in candidates if os.path.isfile(c)):
        return Path(os.path.realpath(found))
    for found in (c for c in candidates if os.path.isdir(os.path.dirname(c))):
        return Path(os.path.realpath(found))
    return None


def folder_graph(root: Path) -> dict[str, set[str]]:
    src = root / "src"
    real_src = Path(os.path.realpath(src))
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    graph = {name: set() for name in folders}
    for path in src.rglob("*"):
        if path.suffix not in SOURCES or not path.is_file() or len(path.relative_to(src).parts) < 2:
            continue
        here = path.relative_to(src).parts[0]
        for delimiter, name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            found = resolve(root, path, delimiter, name.strip())
            if found is None or not found.is_relative_to(real_src):
                continue
            parts = found.relative_to(real_src).parts
            if len(parts) > 1 and parts[0] in folders and parts[0] != here:
                graph[here].add(parts[0])
    return graph


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    graph = folder_graph(root)
    doc = root / DOC if (root / DOC).is_file() else Path(__file__).resolve().parent.parent / DOC
    floors = read_floors(doc, "## Layers", FLOOR_LINE)
    for name in sorted(graph):
        print(f"{name:10} -> {' '.join(sorted(graph[name])) or '-'}")
    faults = []
    if cycle := find_cycle(graph):
        faults.append("cycle: " + " -> ".join(cycle))
    for name in sorted(graph):
        if name != "lib" and "lib" in graph[name]:
            faults.append(f"src/{name} includes src/lib")
    if "platform" in graph and graph["platform"] - {"core"}:
        faults.append("src/platform includes " + ", ".join(f"src/{f}" for f in sorted(graph["platform"] - {"core"})))
    faults += floor_faults(graph, floors, lambda name: f"src/{name}", "includes")
    for fault in faults:
        print("error:", fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
