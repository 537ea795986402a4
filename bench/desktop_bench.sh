#!/usr/bin/env bash
# Cold start, bridge round trip and event throughput of the desktop program (see desktop_bench.mjs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec node "$here/bench/desktop_bench.mjs"
