#!/usr/bin/env python3
"""Prints which folder of src/ includes which, and fails when the floors break: a folder includes
only folders on lower floors, none on its own floor and none above it, and every folder has a
floor. The floors are read from the Layers block of docs/architecture.md (the checked tree's own,
else this checkout's). Also named: a cycle, src/lib included from outside, src/platform including
more than src/core."""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/[^"]+"', re.M)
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


def folder_graph(src: Path) -> dict[str, set[str]]:
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    graph = {name: set() for name in folders}
    for path in src.rglob("*"):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        here = path.relative_to(src).parts[0]
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if target in folders and target != here:
                graph[here].add(target)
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
    graph = folder_graph(root / "src")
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
