#!/usr/bin/env python3
# The usage scan's default peer: the same sums over the same logs in a plain streaming scan
# (every *.jsonl under ~/.claude/projects, lines of the last 24 hours, a response logged several
# times counted once by its copy with the largest output count). Prints the totals as one line.
import datetime
import json
import os
import sys

FIELDS = ("input_tokens", "output_tokens", "cache_read_input_tokens", "cache_creation_input_tokens")


def main() -> int:
    root = os.path.join(os.path.expanduser("~"), ".claude", "projects")
    cutoff = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=24)
    keyed: dict[str, list[int]] = {}
    keyless = [0, 0, 0, 0]
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith(".jsonl"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                for raw in f:
                    try:
                        line = json.loads(raw)
                        when = datetime.datetime.fromisoformat(line["timestamp"].replace("Z", "+00:00"))
                    except (ValueError, KeyError, TypeError, AttributeError):
                        continue
                    if when < cutoff:
                        continue
                    message = line.get("message", line)
                    usage = message.get("usage") if isinstance(message, dict) else None
                    if not isinstance(usage, dict):
                        continue
                    counts = [usage.get(k) if isinstance(usage.get(k), int) else 0 for k in FIELDS]
                    if not any(counts):
                        continue
                    mid, rid = message.get("id") or "", line.get("requestId") or ""
                    if not mid and not rid:
                        keyless = [a + b for a, b in zip(keyless, counts)]
                    else:
                        key = f"{mid}:{rid}"
                        if key not in keyed or counts[1] > keyed[key][1]:
                            keyed[key] = counts
    totals = keyless
    for counts in keyed.values():
        totals = [a + b for a, b in zip(totals, counts)]
    print(json.dumps(dict(zip(("input", "output", "cacheRead", "cacheWrite"), totals))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
