#!/usr/bin/env bash
# row: dist-memory
# work: `wendle dist`, 1 GB tree holding a 500 MB file (peak RSS)
# peer: `zip -q -r -6` of the same files
# target: <= 64 MB
# Peak memory of `wendle dist` on a 1 GB tree holding one 500 MB file (and
# 500 files of 1 MB), against `zip -q -r -6` of the same files, measured with
# /usr/bin/time -v.  The target is an absolute bound on wendle's peak RSS;
# the ratio is to zip's peak.
# Usage: bench/dist_memory.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
wendle=$(bench_wendle "${1:-}")
bench_need zip unzip python3
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/proj/files/small"
cat > "$work/proj/project.wendle" <<'PROJECT'
project bench 1.0 "Memory benchmark"
dist all {files/* files/small/*}
PROJECT
# Half random bytes, half text, so that deflate both works and fails.
python3 - "$work/proj/files" <<'PY'
import os, sys
root = sys.argv[1]
text = b"".join(b"line %d of some text that compresses\n" % i for i in range(30000))[:1 << 20]
with open(os.path.join(root, "big.bin"), "wb") as f:
    for i in range(500):
        f.write(os.urandom(1 << 20) if i % 2 else text)
for i in range(500):
    with open(os.path.join(root, "small", f"f{i:03d}"), "wb") as f:
        f.write(os.urandom(1 << 20) if i % 2 else text)
PY
export WENDLE_APP_DATA="$work/appdata"
cd "$work/proj"
"$wendle" info >/dev/null
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
w=$(peak "$wendle" dist all)
z=$(peak zip -q -r -6 "$work/zip.zip" files)
unzip -tqq bench-1.0-all.zip >/dev/null
echo "wendle dist peak RSS / 64 MB: $(python3 -c "import sys; print(f'{int(sys.argv[1]) / 65536:.2f}')" "$w")"
bench_figures "$w" "$z" kb "wendle dist peak RSS / zip -q -r -6 peak RSS" "<= 64 MB"
