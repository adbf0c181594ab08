#!/usr/bin/env bash
# row: dist-size
# work: `wendle dist`, 2,000 files / 50 MB (archive size)
# peer: `zip -q -r -6` of the same files
# target: <= 1.03
# The tree is that of dist_zip.sh (dist_tree.bash).
# Usage: bench/dist_size.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/dist_tree.bash"
wendle=$(bench_wendle "${1:-}")
bench_need zip unzip python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dist_tree "$work"
cd "$work/proj"
"$wendle" dist all >/dev/null
zip -q -r -6 "$work/zip.zip" files
unzip -tqq bench-1.0-all.zip >/dev/null
wsize=$(stat -c %s bench-1.0-all.zip)
zsize=$(stat -c %s "$work/zip.zip")
bench_figures "$wsize" "$zsize" bytes "wendle dist size / zip -6 size" "<= 1.03"
