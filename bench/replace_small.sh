#!/usr/bin/env bash
# row: replace-small
# work: `wendle replace`, 20,000 files of 440 bytes in 20 directories (wall time)
# peer: `sed -i~` on the same files, both through `find | xargs`
# target: <= 0.5
# The files are restored before every run.
# Usage: bench/replace_small.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/replace_small.bash"
wendle=$(bench_wendle "${1:-}")
bench_need hyperfine python3 sed xargs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WENDLE_APP_DATA="$work/appdata"
replace_small_tree "$work" "$wendle"
hyperfine --warmup 1 --runs 9 --export-json "$work/result.json" \
  --prepare "bash -c 'source $(dirname "$0")/replace_small.bash; restore_small $work'" \
  -n "sed -i~ (20,000 small files)" "bash $work/sed.sh" \
  -n "wendle replace (20,000 small files)" "bash $work/wendle.sh"
bench_report "$work/result.json" "wendle replace (20,000 small files)" "sed -i~ (20,000 small files)" \
  "wendle replace / sed -i~, 20,000 files of 440 bytes" "<= 0.5"
