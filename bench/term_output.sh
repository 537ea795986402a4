#!/bin/sh
# Terminal output end to end beside its peers: render speed, Ctrl+C in a flood, memory in a flood.
# QL_BENCH_QUICK=1 runs a small amount to check that it works.
here=$(cd "$(dirname "$0")/.." && pwd)
exec node "$here/bench/term_output.mjs" "$@"
