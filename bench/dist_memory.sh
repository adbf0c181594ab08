#!/usr/bin/env bash
# Peak memory of `wendle dist` on a 1 GB tree holding one 500 MB file (and
# 500 files of 1 MB), against `zip -q -r -6` of the same files, measured with
# /usr/bin/time -v.  The target is an absolute bound: peak RSS <= 64 MB.
# Prints both peaks and the ratio to the bound last.
# Usage: bench/dist_memory.sh [path/to/wendle]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
wendle=${1:-$here/build/wendle}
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
echo "zip -q -r -6 peak RSS: $((z / 1024)) MB"
echo "wendle dist peak RSS: $((w / 1024)) MB"
python3 -c "import sys; print(f'wendle dist peak RSS / 64 MB: {int(sys.argv[1]) / 65536:.2f}  (target <= 1.0)')" "$w"
