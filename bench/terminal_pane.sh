#!/bin/sh
# Render throughput and keystroke-to-echo time of a terminal pane in the desktop program.
# QL_BENCH_QUICK=1 runs a small amount to check that it works.
here=$(cd "$(dirname "$0")/.." && pwd)
exec node "$here/bench/terminal_pane.mjs" "$@"
