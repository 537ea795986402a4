#!/usr/bin/env python3
"""Prints which folder of src/ includes which, and fails when the floors break: a cycle between
folders, a folder outside src/lib that includes src/lib, or src/platform including anything but
src/core."""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/[^"]+"', re.M)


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
    for fault in faults:
        print("error:", fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
