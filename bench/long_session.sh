#!/bin/sh
# A long working day in the real window: 36 panes of agent-like output for 20 minutes (QL_MINUTES,
# QL_PACE), and one pane beside xterm.js alone. QL_BENCH_QUICK=1 runs briefly to check that it works.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
node "$here/bench/long_session.mjs" "$@"
