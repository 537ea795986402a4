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

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
# The -I folders of the targets that compile src/ (CMakeLists.txt, cmake/desktop.cmake), in order.
INCLUDE_DIRS = ("src", "app-config")
SOURCES = {".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp", ".tpp", ".c", ".cc", ".cpp", ".cxx"}
# "floor 3  fs/   ..." starts a floor; a folder further down the floor's lines starts in the same
# column, under the first folder.
FLOOR_LINE = re.compile(r"^(?:floor (\d+)  |\s{9})([a-z_0-9]+)/(?:\s|$)")
DOC = Path("docs") / "architecture.md"


def read_floors(doc: Path) -> dict[str, int]:
    """Folder -> floor, from the first fenced block after the "## Layers" heading."""
    text = doc.read_text(encoding="utf-8")
    block = text.split("## Layers", 1)[1].split("```", 2)[1]
    floors: dict[str, int] = {}
    floor = None
    for line in block.splitlines():
        if m := FLOOR_LINE.match(line):
            if m.group(1):
                floor = int(m.group(1))
            if floor is not None:
                floors[m.group(2)] = floor
    return floors


def floor_faults(graph: dict[str, set[str]], floors: dict[str, int]) -> list[str]:
    faults = [f"src/{name} has no floor in {DOC}" for name in sorted(graph) if name not in floors]
    for name in sorted(graph):
        for target in sorted(graph[name]):
            if name not in floors or target not in floors:
                continue
            if floors[target] == floors[name]:
                faults.append(f"src/{name} includes src/{target}, on its own floor {floors[name]}")
            elif floors[target] > floors[name]:
                faults.append(f"src/{name} (floor {floors[name]}) includes src/{target}, above it (floor {floors[target]})")
    return faults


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


def find_cycle(graph: dict[str, set[str]]) -> list[str] | None:
    state: dict[str, int] = {}  # 1 on the current path, 2 done
    path: list[str] = []

    def visit(node: str) -> list[str] | None:
        state[node] = 1
        path.append(node)
        for nxt in sorted(graph[node]):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state and (found := visit(nxt)):
                return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state and (found := visit(node)):
            return found
    return None


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    graph = folder_graph(root)
    doc = root / DOC if (root / DOC).is_file() else Path(__file__).resolve().parent.parent / DOC
    floors = read_floors(doc)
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
    faults += floor_faults(graph, floors)
    for fault in faults:
        print("error:", fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
