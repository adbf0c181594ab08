#!/usr/bin/env bash
# row: docs-empty
# work: `wendle docs` of an empty document
# peer: `wendle info` in the same project
# target: <= 1.5
# What formatting costs beyond loading the project: the macro interpreter,
# the page head and the footer's time stamp.
# Usage: bench/docs_empty.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
wendle=$(bench_wendle "${1:-}")
bench_need hyperfine
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs"
echo 'project bench 1.0 "Benchmark project"' > "$work/project.wendle"
printf '<document Empty>\n</document>\n' > "$work/docs/empty.wendledoc"
export WENDLE_APP_DATA="$work/appdata"
cd "$work"
"$wendle" docs docs/empty.wendledoc >/dev/null
hyperfine -N --warmup 10 --runs 60 --export-json "$work/result.json" \
  -n info "$wendle info" \
  -n docs "$wendle docs docs/empty.wendledoc"
bench_report "$work/result.json" docs info "wendle docs (empty document) / wendle info" "<= 1.5"
