#!/usr/bin/env bash
# The cold local usage scan of the real program (quorlane-headless answering usage_today, process
# start included) beside a peer tool on the same generated corpus of agent logs (about 300 MB;
# QL_BENCH_QUICK=1: 6 MB). The peer is a command line in QL_USAGE_PEER, run with HOME pointing at
# the corpus; without one, a plain streaming scan of the same sums (bench/lib/usage_peer.py).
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

peer_cmd=${QL_USAGE_PEER:-}
if [ -z "$peer_cmd" ]; then
  py=/usr/bin/python3
  [ -x "$py" ] || py=$(command -v python3) || { echo "peer missing: no python3 for bench/lib/usage_peer.py" >&2; exit 1; }
  peer_cmd="$py $here/bench/lib/usage_peer.py"
fi
echo "peer: $peer_cmd   $(HOME="$dir" sh -c "$peer_cmd")"
peer=$(millis env HOME="$dir" sh -c "$peer_cmd")
echo "peer cold scan: ${peer} ms"
awk -v a="$peer" -v b="$ours" 'BEGIN { if (b > 0) printf "peer / quorlane: %.2f (goal: at least 2)\n", a / b }'
