#!/usr/bin/env bash
# row: dist-pigz
# work: `wendle dist`, 2,000 files / 50 MB (wall time)
# peer: `tar cf - | pigz -6` on all cores
# target: <= 1.0
# The tree is real Tcl and C sources of this machine cut into 25 KB files,
# one in a hundred random bytes (dist_tree.bash).
# Usage: bench/dist_pigz.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/dist_tree.bash"
wendle=$(bench_wendle "${1:-}")
bench_need hyperfine pigz tar python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dist_tree "$work"
cd "$work/proj"
hyperfine --warmup 1 --runs 10 --export-json "$work/result.json" \
  --prepare "rm -f $work/proj/bench-1.0-all.zip $work/tar.gz" \
  -n wendle "$wendle dist all" \
  -n pigz "tar cf - files | pigz -6 > $work/tar.gz"
bench_report "$work/result.json" wendle pigz "wendle dist / tar|pigz -6 (wall)" "<= 1.0"
