#!/usr/bin/env bash
# The window as a user meets it, beside its peers in one run: a key to the screen with real X input
# timed to pixels (an idle pane, and one beside a flood), and the window at rest (the share of a
# core it takes, what the screen does). QL_BENCH_QUICK=1 runs a few keys and seconds, to check that
# everything works.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
node "$here/bench/key_latency.mjs" "$@"
echo
node "$here/bench/at_rest.mjs" "$@"
