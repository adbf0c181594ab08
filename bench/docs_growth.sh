#!/usr/bin/env bash
# row: docs-10mb
# work: `wendle docs`, 10 MB document
# peer: `wendle docs`, 1 MB document
# target: <= 10
# Formatting must stay linear in the document's size.
# Usage: bench/docs_growth.sh [path/to/wendle]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.bash"
wendle=$(bench_wendle "${1:-}")
bench_need hyperfine tclsh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs"
echo 'project bench 1.0 "Benchmark project"' > "$work/project.wendle"
tclsh "$here/gen_doc.tcl" 1 "$work/docs/doc1.wendledoc"
tclsh "$here/gen_doc.tcl" 10 "$work/docs/doc10.wendledoc"
export WENDLE_APP_DATA="$work/appdata"
cd "$work"
"$wendle" docs docs/doc1.wendledoc >/dev/null
hyperfine -N -w 3 -r 20 --export-json result.json \
  -n 1mb "$wendle docs docs/doc1.wendledoc" \
  -n 10mb "$wendle docs docs/doc10.wendledoc"
bench_report result.json 10mb 1mb "wendle docs, 10 MB / 1 MB" "<= 10"
