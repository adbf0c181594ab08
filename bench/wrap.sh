#!/usr/bin/env bash
# Wrapping: the native tclapp making a starkit of an application of 200
# files / 5 MB (as `wendle build` runs it), against `zip -q -r -6` of the
# same files.  Prints hyperfine's table and the ratio last.
# Usage: bench/wrap.sh [path/to/tclapp]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tclapp=${1:-$here/build/tclapp}
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)"; exit 1; }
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
python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"tclapp / zip -q -r -6 (median): {r['tclapp'] / r['zip']:.2f}  (target <= 1.0)")
PY
