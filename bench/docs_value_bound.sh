#!/usr/bin/env bash
# row: docs-value-bound
# work: `wendle docs` of documents that double a value without end (peak RSS, largest)
# peer: `wendle docs` of an empty document (peak RSS)
# target: <= 300 MB
# Each document doubles a value until the value limit of 64 MB stops it: in
# a procedure that calls itself with $x$x, and the same through apply, a
# coroutine, a method, tailcall, a loop of append, string repeat and
# lrepeat.  Each run must end with the memory limit's message and status 1;
# the figure is the largest peak RSS of them (/usr/bin/time), the target an
# absolute bound on it, the ratio to the empty document's for comparison.
# Usage: bench/docs_value_bound.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
wendle=$(bench_wendle "${1:-}")
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs"
echo 'project bench 1.0 "Benchmark project"' > "$work/project.wendle"
export WENDLE_APP_DATA="$work/appdata"
export WENDLE_EVAL_LIMITS=time=100
cd "$work"
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

printf '<document Empty>\n</document>\n' > docs/a.wendledoc
empty=$(peak "$wendle" docs docs/a.wendledoc)

documents=(
  '<proc d {x} {d $x$x}><d aaaaaaaa>'
  '<apply {{f x} {apply $f $f $x$x}} {{f x} {apply $f $f $x$x}} a>'
  '<coroutine c apply {{f x} {apply $f $f $x$x}} {{f x} {apply $f $f $x$x}} a>'
  '<oo::class create C {method m x {my m $x$x}}; [C new] m a>'
  '<proc d {x} {tailcall d $x$x}; d a>'
  '<set x a; while 1 {append x $x}>'
  '<proc f {} {set x a; while 1 {append x $x}}; f>'
  '<string repeat x 2000000000>'
  '<lrepeat 1000000000 x>'
)
largest=0
for doc in "${documents[@]}"; do
  printf '%s' "$doc" > docs/a.wendledoc
  set +e
  out=$(/usr/bin/time -f %M -o rss.txt "$wendle" docs docs/a.wendledoc)
  status=$?
  set -e
  rss=$(tail -n 1 rss.txt)
  case "$out" in
    *"exceeded the memory limit (a value of 64 MB)"*) ;;
    *) echo "not stopped by the value limit: $doc"; echo "$out" | tail -n 2; exit 1 ;;
  esac
  [ "$status" -eq 1 ] || { echo "status $status for $doc"; exit 1; }
  echo "$rss KB  $doc"
  [ "$rss" -gt "$largest" ] && largest=$rss
done
bench_figures "$largest" "$empty" kb "wendle docs, value doubled without end: largest peak RSS" "<= 300 MB"
