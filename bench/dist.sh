#!/usr/bin/env bash
# `wendle dist` of a 2,000-file / 50 MB tree (real Tcl and C sources of this
# machine cut into 25 KB files, one in a hundred random bytes) against `zip -q -r -6` of the same files and `tar cf - | pigz -6` on
# all cores.  Prints hyperfine's table, the total CPU time and archive size of
# wendle and zip, and the wall-time ratio to zip last.
# Usage: bench/dist.sh [path/to/wendle]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
wendle=${1:-$here/build/wendle}
for p in hyperfine zip pigz python3; do
  command -v $p >/dev/null || { echo "$p is needed"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/proj/files"
cat > "$work/proj/project.wendle" <<'PROJECT'
project bench 1.0 "Distribution benchmark"
dist all {files/*/*}
PROJECT
python3 - "$work/proj/files" <<'PY'
import os, sys, glob, random
random.seed(1)
src = sorted(glob.glob("/usr/share/tcltk/**/*.tcl", recursive=True) + glob.glob("/usr/include/**/*.h", recursive=True))
pool = b"".join(open(p, "rb").read() for p in src[:4000])
total, n = 50 * 2**20, 2000
size = total // n
pos = 0
for i in range(n):
    d = os.path.join(sys.argv[1], f"d{i % 40:02d}")
    os.makedirs(d, exist_ok=True)
    if i % 100 == 7:   # a few compressed or binary files
        data = os.urandom(size)
    else:
        if pos + size > len(pool): pos = 0
        data = pool[pos:pos + size]
        pos += size
    with open(os.path.join(d, f"file{i:04d}.tcl"), "wb") as f:
        f.write(data)
PY
export WENDLE_APP_DATA="$work/appdata"
cd "$work/proj"
"$wendle" info >/dev/null   # first run writes the generated files
hyperfine --warmup 1 --runs 10 --export-json "$work/result.json" \
  --prepare "rm -f $work/proj/bench-1.0-all.zip $work/zip.zip" \
  -n wendle "$wendle dist all" \
  -n zip "zip -q -r -6 $work/zip.zip files" \
  -n pigz "tar cf - files | pigz -6 > $work/tar.gz"
cpu() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'; }
rm -f "$work/zip.zip"
wcpu=$(cpu "$wendle" dist all)
zcpu=$(cpu zip -q -r -6 "$work/zip.zip" files)
wsize=$(stat -c %s bench-1.0-all.zip)
zsize=$(stat -c %s "$work/zip.zip")
python3 - "$work/result.json" "$wcpu" "$zcpu" "$wsize" "$zsize" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
wcpu, zcpu, wsize, zsize = map(float, sys.argv[2:6])
print(f"wendle dist / tar|pigz -6 (wall, median): {r['wendle'] / r['pigz']:.2f}  (target <= 1.0)")
print(f"wendle dist CPU / zip CPU: {wcpu:.2f} s / {zcpu:.2f} s = {wcpu / zcpu:.2f}  (target <= 0.6)")
print(f"wendle dist size / zip -6 size: {wsize / zsize:.3f}  (target <= 1.03)")
print(f"wendle dist / zip -q -r -6 (wall, median): {r['wendle'] / r['zip']:.2f}  (target <= 0.6)")
PY
