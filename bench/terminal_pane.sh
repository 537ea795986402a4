#!/usr/bin/env bash
# Render throughput and keystroke-to-echo time of a terminal pane in the desktop program.
# QL_BENCH_QUICK=1 runs a small amount to check that it works.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec node "$here/bench/terminal_pane.mjs" "$@"
