"""What the two floor checks share: reading a floors block out of docs/architecture.md, the
floor rules over a folder graph, and finding a cycle. The callers name their own section, their
folder pattern and how a folder and an edge read in a message."""
import re
from pathlib import Path
from typing import Callable

DOC = Path("docs") / "architecture.md"


def read_floors(doc: Path, heading: str, floor_line: re.Pattern) -> dict[str, int]:
    """Folder -> floor, from the first fenced block after `heading`. A line "floor N  name/ …"
    starts a floor; a folder further down its lines starts in the same column."""
    text = doc.read_text(encoding="utf-8")
    if heading not in text:
        raise SystemExit(f"error: {doc} has no section {heading!r}")
    block = text.split(heading, 1)[1].split("```", 2)[1]
    floors: dict[str, int] = {}
    floor = None
    for line in block.splitlines():
        if m := floor_line.match(line):
            if m.group(1):
                floor = int(m.group(1))
            if floor is not None:
                floors[m.group(2)] = floor
    return floors


def floor_faults(graph: dict[str, set[str]], floors: dict[str, int], label: Callable[[str], str], verb: str) -> list[str]:
    """A folder with no floor, and an edge to a folder on the same floor or above."""
    faults = [f"{label(name)} has no floor in {DOC}" for name in sorted(graph) if name not in floors]
    for name in sorted(graph):
        for target in sorted(graph[name]):
            if name not in floors or target not in floors:
                continue
            if floors[target] == floors[name]:
                faults.append(f"{label(name)} {verb} {label(target)}, on its own floor {floors[name]}")
            elif floors[target] > floors[name]:
                faults.append(f"{label(name)} (floor {floors[name]}) {verb} {label(target)}, above it (floor {floors[target]})")
    return faults


def find_cycle(graph: dict) -> list | None:
    """The first cycle found, its first node again at its end; None when there is none."""
    state: dict = {}  # 1 on the current path, 2 done
    path: list = []

    def visit(node) -> list | None:
        state[node] = 1
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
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
