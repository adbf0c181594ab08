#!/usr/bin/env bash
# row: info
# work: `wendle info` in a small project
# peer: `tclsh` on an empty script
# target: <= 0.8
# Usage: bench/startup.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
wendle=$(bench_wendle "${1:-}")
bench_need hyperfine tclsh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/proj"
cat > "$work/proj/project.wendle" <<'PROJECT'
project bench 1.0 "Start-up benchmark"
app bench
provide benchlib
require Tcl 8.6
PROJECT
: > "$work/empty.tcl"
export WENDLE_APP_DATA="$work/appdata"
cd "$work/proj"
"$wendle" info >/dev/null   # the first run writes the generated files
hyperfine -N --warmup 10 --runs 100 --export-json "$work/result.json" \
  -n tclsh "tclsh $work/empty.tcl" \
  -n info "$wendle info"
bench_report "$work/result.json" info tclsh "wendle info / tclsh" "<= 0.8"
