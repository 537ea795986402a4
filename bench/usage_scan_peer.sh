#!/usr/bin/env bash
# The cold local usage scan of the real program (quorlane-headless answering usage_today, process
# start included) beside a peer tool on the same generated corpus of agent logs (about 300 MB;
# QL_BENCH_QUICK=1: 6 MB). The peer is a command line in QL_USAGE_PEER, run with HOME pointing at
# the corpus; without one only this program's figures are printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QL_BUILD_DIR:-$here/build}
mb=300
[ -n "${QL_BENCH_QUICK:-}" ] && mb=6
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
bytes=$("$build/bench/usage_scan_bench" --generate "$dir" "$mb")
echo "corpus: $((bytes / 1000000)) MB in $(find "$dir" -name '*.jsonl' | wc -l) files"

# Wall milliseconds of a command (its output discarded).
millis() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

request='{"id":1,"cmd":"usage_today","args":{}}'
ours=$(millis env HOME="$dir" sh -c 'printf "%s\n" "$1" | "$0"' "$build/quorlane-headless" "$request")
reply=$(printf '%s\n' "$request" | HOME="$dir" "$build/quorlane-headless")
echo "quorlane cold scan: ${ours} ms   $reply"
if [ -x /usr/bin/time ]; then
  peak=$( { printf '%s\n' "$request" | HOME="$dir" /usr/bin/time -f '%M' "$build/quorlane-headless" >/dev/null; } 2>&1 | tail -n 1)
  echo "quorlane peak memory: $((peak / 1024)) MiB"
fi

if [ -n "${QL_USAGE_PEER:-}" ]; then
  peer=$(millis env HOME="$dir" sh -c "$QL_USAGE_PEER")
  echo "peer cold scan: ${peer} ms"
  awk -v a="$peer" -v b="$ours" 'BEGIN { if (b > 0) printf "peer / quorlane: %.2f (goal: at least 2)\n", a / b }'
else
  echo "peer: set QL_USAGE_PEER to a command line to compare"
fi
