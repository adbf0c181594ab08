#!/usr/bin/env bash
# row: dist-zip
# work: `wendle dist`, 2,000 files / 50 MB (wall time)
# peer: `zip -q -r -6` of the same files
# target: <= 0.6
# The tree is real Tcl and C sources of this machine cut into 25 KB files,
# one in a hundred random bytes (dist_tree.bash).
# Usage: bench/dist_zip.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/dist_tree.bash"
wendle=$(bench_wendle "${1:-}")
bench_need hyperfine zip python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dist_tree "$work"
cd "$work/proj"
hyperfine --warmup 1 --runs 10 --export-json "$work/result.json" \
  --prepare "rm -f $work/proj/bench-1.0-all.zip $work/zip.zip" \
  -n wendle "$wendle dist all" \
  -n zip "zip -q -r -6 $work/zip.zip files"
bench_report "$work/result.json" wendle zip "wendle dist / zip -q -r -6 (wall)" "<= 0.6"
