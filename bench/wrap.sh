#!/usr/bin/env bash
# row: wrap
# work: native `tclapp` run of `wendle build`, starkit of 200 files / 5 MB
# peer: `zip -q -r -6` of the same files
# target: <= 1.0
# Wrapping: the native tclapp making a starkit of an application of 200
# files / 5 MB (as `wendle build` runs it), against `zip -q -r -6` of the
# same files.  The tclapp measured is the one beside the wendle binary (or
# in the build directory) given, or the tclapp named.
# Usage: bench/wrap.sh [path/to/wendle | build-dir | path/to/tclapp]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
if [ "$(basename "${1:-}")" = tclapp ]; then
  tclapp=$(realpath "$1")
else
  tclapp=$(bench_build "${1:-}")/tclapp
fi
bench_need hyperfine zip python3
[ -x "$tclapp" ] || { echo "no tclapp at $tclapp (cmake --build build)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app/bin"
echo 'puts hello' > "$work/app/bin/app.tcl"
python3 - "$work/app/lib" <<'PY'
import glob, os, sys
src = sorted(glob.glob("/usr/share/tcltk/**/*.tcl", recursive=True) + glob.glob("/usr/include/**/*.h", recursive=True))
pool = b"".join(open(p, "rb").read() for p in src[:2000])
size, pos = 5 * 2**20 // 200, 0
for i in range(200):
    d = os.path.join(sys.argv[1], f"pkg{i % 10}")
    os.makedirs(d, exist_ok=True)
    if pos + size > len(pool): pos = 0
    with open(os.path.join(d, f"file{i:03d}.tcl"), "wb") as f:
        f.write(pool[pos:pos + size])
    pos += size
PY
cd "$work/app"
hyperfine -N --warmup 3 --runs 30 --export-json "$work/result.json" \
  --prepare "rm -f $work/app.kit $work/app.zip" \
  -n tclapp "$tclapp bin/app.tcl lib/*/* -out $work/app.kit" \
  -n zip "zip -q -r -6 $work/app.zip bin lib"
bench_report "$work/result.json" tclapp zip "tclapp / zip -q -r -6" "<= 1.0"
