#!/usr/bin/env bash
# The sidebar with ten thousand servers beside ten: search keystrokes and the page's memory (see
# sidebar_scale.mjs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec node "$here/bench/sidebar_scale.mjs"
