#!/usr/bin/env bash
# Replace over 2,000 files of 20 KB each, every file holding the target text,
# against `sed -i~` (which also keeps backups).  The files are restored before
# every run.  Prints hyperfine's table and the ratio.
# Usage: bench/replace.sh [path/to/wendle]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
wendle=${1:-$here/build/wendle}
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pristine" "$work/files"
python3 - "$work/pristine" <<'PY'
import os, sys
line = "proc Fred_helper {args} { return [list Fred said $args] } ;# padding text\n"
body = (line * (20480 // len(line) + 1))[:20480]
for i in range(2000):
    with open(os.path.join(sys.argv[1], f"file{i:04d}.tcl"), "w") as f:
        f.write(body)
PY
export WENDLE_APP_DATA="$work/appdata"
cd "$work/files"
restore="rm -f $work/files/*; cp $work/pristine/* $work/files/"
hyperfine --warmup 2 --runs 20 --export-json "$work/result.json" \
  --prepare "$restore" \
  -n sed "sed -i~ s/Fred/George/g $work/files/*.tcl" \
  -n wendle "$wendle replace Fred George $work/files/*.tcl"
python3 - "$work/result.json" <<'PY'
import json, sys
res = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
for stat in ("mean", "median", "min"):
    ratio = res["wendle"][stat] / res["sed"][stat]
    print(f"wendle replace / sed -i~ ({stat}): {ratio:.3f}  (target <= 1.0)")
PY
