#!/usr/bin/env bash
# row: tester
# work: `wendle test`, five targets of two 20-test files each
# peer: each target's all_tests.test run directly with tclsh, one after another
# target: <= 1.05
# Test runner overhead: `wendle test` (all targets, summarized) in a project of
# five targets against running each target's all_tests.test directly with
# tclsh, one after another, in interleaved rounds.  Prints the mean and min
# ratios too; the row is the median's.
# Usage: bench/tester.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
wendle=$(bench_wendle "${1:-}")
bench_need hyperfine tclsh python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
proj="$work/proj"
mkdir -p "$proj/lib"
echo 'project bench 1.0 "Test runner benchmark"' > "$proj/project.wendle"
for t in alpha beta gamma delta epsilon; do
  bench_test_target "$proj/test/$t"
  for m in one two; do
    {
      echo 'package require tcltest 2.3'
      echo 'namespace import ::tcltest::test'
      for i in $(seq 1 20); do echo "test $m-$i {} -body {expr {$i * 2}} -result $((i * 2))"; done
      echo '::tcltest::cleanupTests'
    } > "$proj/test/$t/$m.test"
  done
done
# The direct run, as the runner does it: each target in its own directory.
cat > "$work/direct.sh" <<SH
for d in "$proj"/test/*/; do
  (cd "\$d" && TCLLIBPATH="$proj/lib" tclsh "\$d/all_tests.test" >/dev/null 2>&1)
done
SH
export WENDLE_APP_DATA="$work/appdata"
cd "$proj"
"$wendle" test >/dev/null   # passes: every test succeeds
# In rounds of three runs of each side, so that a change of load meets both.
bench_interleaved 20 "$work/result.json" -N --warmup 1 --runs 3 \
  -n direct "bash $work/direct.sh" \
  -n wendle "$wendle test"
python3 - "$work/result.json" <<'PY'
import json, statistics, sys
res = {x["command"]: x["times"] for x in json.load(open(sys.argv[1]))["results"]}
for stat, f in (("mean", statistics.mean), ("min", min)):
    ratio = f(res["wendle"]) / f(res["direct"])
    print(f"wendle test / direct tclsh runs ({stat}): {ratio:.3f}  (target <= 1.05)")
PY
bench_report "$work/result.json" wendle direct "wendle test / direct tclsh runs" "<= 1.05"
