#!/usr/bin/env bash
# row: dist-cpu
# work: `wendle dist`, 2,000 files / 50 MB (user + system CPU time)
# peer: `zip -q -r -6` of the same files
# target: <= 0.6
# CPU time from /usr/bin/time: the median of several runs of each, taken in
# turns so that both sides meet the same load; each run starts without an
# archive.  The tree is that of dist_zip.sh (dist_tree.bash).
# Usage: bench/dist_cpu.sh [path/to/wendle] [runs]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/dist_tree.bash"
wendle=$(bench_wendle "${1:-}")
runs=${2:-7}
bench_need zip python3
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dist_tree "$work"
cd "$work/proj"
cpu() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
wcpus=() zcpus=()
for _ in $(seq "$runs"); do
  rm -f bench-1.0-all.zip "$work/zip.zip"
  wcpus+=("$(cpu "$wendle" dist all)")
  zcpus+=("$(cpu zip -q -r -6 "$work/zip.zip" files)")
done
echo "wendle dist CPU (s): ${wcpus[*]}"
echo "zip -q -r -6 CPU (s): ${zcpus[*]}"
bench_figures "$(median "${wcpus[@]}")" "$(median "${zcpus[@]}")" s "wendle dist CPU / zip -q -r -6 CPU (medians of $runs)" "<= 0.6"
