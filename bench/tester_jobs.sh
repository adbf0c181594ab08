#!/usr/bin/env bash
# row: tester-jobs
# work: `WENDLE_TEST_JOBS=8 wendle test`, eight targets of about 1 s each
# peer: the eight all_tests.test run directly with tclsh by `xargs -P 8`
# target: <= 1.3
# Targets side by side: eight targets whose one test sleeps for a second,
# run by wendle eight at a time against the same eight runs started by
# xargs eight at a time.  The output of the parallel run is checked against
# the sequential one first.
# Usage: bench/tester_jobs.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
wendle=$(bench_wendle "${1:-}")
bench_need hyperfine tclsh python3 xargs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
proj="$work/proj"
mkdir -p "$proj/lib"
echo 'project bench 1.0 "Parallel test benchmark"' > "$proj/project.wendle"
for t in t1 t2 t3 t4 t5 t6 t7 t8; do
  bench_test_target "$proj/test/$t"
  cat > "$proj/test/$t/sleep.test" <<'TCL'
package require tcltest 2.3
namespace import ::tcltest::test
test sleep-1 {about a second} -body {after 1000; expr 1} -result 1
::tcltest::cleanupTests
TCL
done
# The direct runs, as the runner starts them: each in its target directory.
cat > "$work/one.sh" <<'SH'
cd "$1" && exec tclsh "$1/all_tests.test" >/dev/null 2>&1
SH
printf '%s\n' "$proj"/test/*/ | sed 's:/$::' > "$work/targets"
export WENDLE_APP_DATA="$work/appdata"
cd "$proj"
"$wendle" test > "$work/sequential.txt"
WENDLE_TEST_JOBS=8 "$wendle" test > "$work/parallel.txt"
cmp "$work/sequential.txt" "$work/parallel.txt" || { echo "the parallel run printed other lines"; exit 1; }
hyperfine -N --warmup 1 --runs 10 --export-json "$work/result.json" \
  -n xargs "xargs -P 8 -n 1 -a $work/targets env TCLLIBPATH=$proj/lib bash $work/one.sh" \
  -n wendle "env WENDLE_TEST_JOBS=8 $wendle test"
bench_report "$work/result.json" wendle xargs "WENDLE_TEST_JOBS=8 wendle test / xargs -P 8" "<= 1.3"
