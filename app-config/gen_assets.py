#!/usr/bin/env python3
"""Embeds a built UI folder: every file Brotli-compressed into a C++ table, sorted by path, with
the SHA-256 of the page's scripts for the content security policy.

usage: gen_assets.py <ui folder> <output .cpp> <nonce placeholder>
"""
import base64
import hashlib
import os
import re
import subprocess
import sys


def compress(data: bytes) -> bytes:
    return subprocess.run(["brotli", "-c", "-q", "11", "-"], input=data, stdout=subprocess.PIPE, check=True).stdout


def quoted_hash(data: bytes) -> str:
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'"


def c_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main() -> None:
    root, out_path, placeholder = sys.argv[1], sys.argv[2], sys.argv[3]
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            rel = "/" + os.path.relpath(full, root).replace(os.sep, "/")
            with open(full, "rb") as f:
                files[rel] = f.read()
    if "/index.html" not in files:
        sys.exit(f"gen_assets: {root} has no index.html")

    script_hashes = []
    page_hashes = {}
    for path in sorted(files):
        if not path.endswith(".html"):
            continue
        page = files[path].decode("utf-8")
        # Inline style elements carry the nonce placeholder, replaced per response.
        page = re.sub(r"<style(?![^>]*\bnonce=)", f'<style nonce="{placeholder}"', page)
        inline = re.findall(r"<script(?![^>]*\bsrc=)[^>]*>(.*?)</script>", page, re.S)
        page_hashes[path] = [quoted_hash(s.encode("utf-8")) for s in inline if s.strip()]
        for src in re.findall(r"<script[^>]*\bsrc=\"([^\"]+)\"", page):
            ref = src.split("?")[0]
            ref = ref if ref.startswith("/") else "/" + ref.removeprefix("./")
            if ref in files:
                h = quoted_hash(files[ref])
                if h not in script_hashes:
                    script_hashes.append(h)
        files[path] = page.encode("utf-8")

    lines = ['// Generated from the UI build by gen_assets.py; do not edit.',
             '#include "desktop/asset_table.h"', "", "namespace ql {", "namespace {", ""]
    entries = []
    for i, path in enumerate(sorted(files)):
        packed = compress(files[path])
        body = ",".join(str(b) for b in packed)
        lines.append(f"const unsigned char a{i}[] = {{{body}}};")
        entries.append(f"    {{{c_string(path)}, a{i}, sizeof a{i}, {len(files[path])}}},")
    lines.append("")
    lines.append("const AssetEntry kEntries[] = {")
    lines += entries
    lines.append("};")
    lines.append("const std::string_view kScriptHashes[] = {" + ", ".join(c_string(h) for h in script_hashes) + ("" if script_hashes else '""') + "};")
    for i, (page, hashes) in enumerate(sorted(page_hashes.items())):
        lines.append(f"const std::string_view kPage{i}[] = {{" + ", ".join(c_string(h) for h in hashes) + ("" if hashes else '""') + "};")
    lines.append("const PageHashes kPages[] = {")
    for i, (page, hashes) in enumerate(sorted(page_hashes.items())):
        lines.append(f"    {{{c_string(page)}, std::span<const std::string_view>(kPage{i}, {len(hashes)})}},")
    lines.append("};")
    lines += ["", "} // namespace", "",
              "const AssetTable& embedded_assets() {",
              f"    static const AssetTable table{{kEntries, std::span<const std::string_view>(kScriptHashes, {len(script_hashes)}), kPages, {c_string(placeholder)}}};",
              "    return table;", "}", "", "} // namespace ql", ""]
    tmp = out_path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines))
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
