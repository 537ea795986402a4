#!/usr/bin/env python3
"""Embeds the page's bridge script as a C++ raw string. Its type notes (the `// @ts-check` line and
JSDoc blocks on lines of their own) are for the front-end's type check only and are left out, so
the pages run the script's code and nothing else.

usage: gen_bridge_script.py <script .js> <output .h>
"""
import sys

DELIMITER = "JS"


def strip_type_notes(text: str) -> str:
    out, in_note = [], False
    for line in text.splitlines(keepends=True):
        bare = line.strip()
        if not out and not in_note and bare == "// @ts-check":
            continue
        if not in_note and bare.startswith("/**"):
            in_note = True
        if in_note:
            if bare.endswith("*/"):
                in_note = False
            continue
        out.append(line)
    if in_note:
        sys.exit("gen_bridge_script: a JSDoc block does not end")
    return "".join(out)


def main() -> None:
    script_path, out_path = sys.argv[1], sys.argv[2]
    with open(script_path, encoding="utf-8") as f:
        script = strip_type_notes(f.read())
    if f"){DELIMITER}\"" in script:
        sys.exit(f"gen_bridge_script: the script holds the raw string's end ){DELIMITER}\"")
    header = (
        "#pragma once\n"
        f"// Generated from {script_path.split('/')[-1]} by gen_bridge_script.py: do not edit.\n"
        "#include <string_view>\n\n"
        "namespace ql {\n\n"
        f"inline constexpr std::string_view kBridgeScript = R\"{DELIMITER}({script}){DELIMITER}\";\n\n"
        "} // namespace ql\n"
    )
    try:
        with open(out_path, encoding="utf-8") as f:
            if f.read() == header:
                return
    except FileNotFoundError:
        pass
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(header)


if __name__ == "__main__":
    main()
