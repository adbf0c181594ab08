#!/usr/bin/env bash
# row: replace
# work: `wendle replace`, 2,000 files of 20 KB
# peer: `sed -i~` on the same files
# target: <= 1.0
# Every file holds the target text; both keep backups.  The files are
# restored before every run.  A second argument sets the number of files
# (bench/replace_20k.sh runs 20,000, target <= 0.5).
# Usage: bench/replace.sh [path/to/wendle] [files]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
wendle=$(bench_wendle "${1:-}")
count=${2:-2000}
bench_need hyperfine python3 sed
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pristine" "$work/files"
python3 - "$work/pristine" "$count" <<'PY'
import os, sys
line = "proc Fred_helper {args} { return [list Fred said $args] } ;# padding text\n"
body = (line * (20480 // len(line) + 1))[:20480]
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], f"file{i:05d}.tcl"), "w") as f:
        f.write(body)
PY
export WENDLE_APP_DATA="$work/appdata"
cd "$work/files"
# Both commands get the same argument vector, read from one list of names.
ls "$work/pristine" > "$work/names"
printf 'cd %q && exec sed -i~ s/Fred/George/g $(cat %q)\n' "$work/files" "$work/names" > "$work/sed.sh"
printf 'cd %q && exec %q replace Fred George $(cat %q)\n' "$work/files" "$wendle" "$work/names" > "$work/wendle.sh"
restore="find $work/files -mindepth 1 -delete; cp -r $work/pristine/. $work/files/"
runs=$(( count > 5000 ? 5 : 15 ))
hyperfine --warmup 1 --runs "$runs" --export-json "$work/result.json" \
  --prepare "$restore" \
  -n "sed -i~ ($count files)" "bash $work/sed.sh" \
  -n "wendle replace ($count files)" "bash $work/wendle.sh"
target=$([ "$count" -ge 20000 ] && echo "<= 0.5" || echo "<= 1.0")
bench_report "$work/result.json" "wendle replace ($count files)" "sed -i~ ($count files)" \
  "wendle replace / sed -i~, $count files" "$target"
