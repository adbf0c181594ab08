#!/usr/bin/env bash
# row: docs-1mb
# work: `wendle docs`, 1 MB document (whole command)
# peer: tcllib textutil::expander two-pass in tclsh with a safe child
# target: >= 200 (times faster)
# Also reports the peak memory over that of an empty document.  The peer's
# time grows with the square of the size, so it runs on 1 MB only; the 10 MB
# growth is bench/docs_growth.sh.  Needs hyperfine, tclsh, tcllib and
# /usr/bin/time.  Usage: bench/docs_bench.sh [path/to/wendle]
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
printf '<document Empty>\n</document>\n' > "$work/docs/empty.wendledoc"
export WENDLE_APP_DATA="$work/appdata"
cd "$work"
"$wendle" docs docs/empty.wendledoc >/dev/null

hyperfine -N -w 3 -r 30 --export-json ours.json \
  -n ours "$wendle docs docs/doc1.wendledoc"
hyperfine -N -r 3 --export-json peer.json \
  -n peer "tclsh $here/peer_expand.tcl docs/doc1.wendledoc peer1.html"
python3 - ours.json peer.json > both.json <<'PY'
import json, sys
print(json.dumps({"results": sum((json.load(open(f))["results"] for f in sys.argv[1:]), [])}))
PY

if [ -x /usr/bin/time ]; then
  peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
  mem_empty=$(peak "$wendle" docs docs/empty.wendledoc)
  mem1=$(peak "$wendle" docs docs/doc1.wendledoc)
  size=$(stat -c %s docs/doc1.wendledoc)
  echo "peak memory, 1 MB: ${mem1} KB, $((mem1 - mem_empty)) KB over the empty document" \
       "($(python3 -c "print(f'{($mem1 - $mem_empty) * 1024 / $size:.2f}')")x the document)"
fi
bench_report both.json ours peer "wendle docs, 1 MB: times faster than the peer" ">= 200" inverse
