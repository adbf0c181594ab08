#!/usr/bin/env bash
# row: dist-cpu
# work: `wendle dist`, 2,000 files / 50 MB (user + system CPU time)
# peer: `zip -q -r -6` of the same files
# target: <= 0.6
# CPU time of one run of each, from /usr/bin/time; the tree is that of
# dist_zip.sh (dist_tree.bash).
# Usage: bench/dist_cpu.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/dist_tree.bash"
wendle=$(bench_wendle "${1:-}")
bench_need zip python3
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dist_tree "$work"
cd "$work/proj"
cpu() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'; }
wcpu=$(cpu "$wendle" dist all)
zcpu=$(cpu zip -q -r -6 "$work/zip.zip" files)
bench_figures "$wcpu" "$zcpu" s "wendle dist CPU / zip -q -r -6 CPU" "<= 0.6"
