#!/usr/bin/env bash
# Terminal output end to end beside its peers, in one run: render speed against xterm.js alone and
# a native terminal, Ctrl+C in a flood, memory in a flood, first paint, and SSH output against the
# OpenSSH client with and without a PTY. QL_BENCH_QUICK=1 runs small amounts to check that it works.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QL_BUILD_DIR:-$here/build}
node "$here/bench/term_output.mjs" "$@"
echo
node "$here/bench/first_paint.mjs"
echo
"$build/bench/ssh_session_bench" --benchmark_filter='OpenSsh|ThroughPump' 2>&1 | grep -v '^\*\*\*'
