#!/usr/bin/env python3
"""Fails on a lambda with captures written inside a co_await expression (src/, tests/, bench/).
GCC 12 may destroy such a temporary twice; docs/architecture.md states the rule: name the lambda
in a statement of its own and move it in."""
import re
import sys
from pathlib import Path

FOLDERS = ("src", "tests", "bench")
CO_AWAIT = re.compile(r"\bco_await\b")
OPENERS = {"(": ")", "[": "]", "{": "}"}
# A lambda's introducer follows the start of an operand, never a name or a closing bracket
# (that would be a subscript).
LAMBDA_BEFORE = set("(,{=?:&|!") | {""}
LAMBDA_AFTER = re.compile(r"\s*(\(|\{|mutable\b|->|<)")


def blank_out(text: str) -> str:
    """The text with comments, string and character literals replaced by spaces (lines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif (m := re.match(r'R"([^(\s]*)\(', text[i:])) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):  # 1'000 is a digit separator
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
        else:
            out.append(c)
            i += 1
            continue
        out.append(re.sub(r"[^\n]", " ", text[i:j]))
        i = j
    return "".join(out)


def operand_end(code: str, start: int) -> int:
    """Where the expression after a co_await ends: its statement's `;` or an unmatched closer."""
    depth = 0
    for i in range(start, len(code)):
        c = code[i]
        if c in OPENERS:
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif c == ";" and depth == 0:
            return i
    return len(code)


def capturing_lambdas(code: str, start: int, end: int):
    """Offsets of the lambdas with a non-empty capture list in code[start:end]."""
    i = start
    while (i := code.find("[", i, end)) >= 0:
        if code.startswith("[[", i):  # an attribute
            i += 2
            continue
        before = code[start:i].rstrip()[-1:]
        close = code.find("]", i, end)
        if close < 0:
            return
        if before in LAMBDA_BEFORE and LAMBDA_AFTER.match(code, close + 1) and code[i + 1:close].strip():
            yield i
        i += 1


def faults_in(text: str) -> list[int]:
    code = blank_out(text)
    lines = []
    for m in CO_AWAIT.finditer(code):
        end = operand_end(code, m.end())
        # The first one is enough: those nested in its body are no temporaries of the expression.
        if (at := next(capturing_lambdas(code, m.end(), end), None)) is not None:
            lines.append(code.count("\n", 0, at) + 1)
    return sorted(set(lines))


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    faults = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            for line in faults_in(path.read_text(encoding="utf-8", errors="replace")):
                faults.append(f"{path.relative_to(root)}:{line}: a lambda with captures inside a co_await expression")
    for fault in faults:
        print("error:", fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
