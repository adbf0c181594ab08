# Shared by the row scripts of bench/ (sourced, not run; run_all.sh skips it).

# The wendle binary to measure: the first argument of the script, else
# build/wendle of this tree.
bench_wendle() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  realpath "${1:-$here/build/wendle}"
}

bench_need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 1; }
  done
}

# bench_test_target <dir>
# Makes a test target directory with the main script that wendle's new
# projects have, which runs every other .test file beside it.
bench_test_target() {
  mkdir -p "$1"
  cat > "$1/all_tests.test" <<'TCL'
if {[lsearch [namespace children] ::tcltest] == -1} {
    package require tcltest 2.3
    eval ::tcltest::configure $argv
}
::tcltest::configure \
    -testdir [file dirname [file normalize [info script]]] \
    -notfile all_tests.test
::tcltest::runAllTests
TCL
}

# bench_report <hyperfine.json> <ours> <peer> <label> <target> [inverse]
# Prints the medians of the commands named <ours> and <peer> and, last, the
# ratio ours/peer (peer/ours with "inverse", for "times faster" rows) in the
# RESULT form that run_all.sh reads.
bench_report() {
  python3 - "$@" <<'PY'
import json, sys
path, ours, peer, label, target = sys.argv[1:6]
inverse = len(sys.argv) > 6 and sys.argv[6] == "inverse"
res = {x["command"]: x["median"] for x in json.load(open(path))["results"]}
o, p = res[ours], res[peer]
ratio = p / o if inverse else o / p
fmt = lambda s: f"{s * 1000:.1f} ms" if s < 1 else f"{s:.2f} s"
print(f"{label}: wendle {fmt(o)}, peer {fmt(p)} (medians)")
print(f"RESULT wendle={fmt(o)} peer={fmt(p)} ratio={ratio:.3f} target={target}")
PY
}

# The build directory of the binaries that sit beside wendle (tclapp, mkkit,
# the basekits): the first argument of the script if it is a directory, else
# the directory of the wendle binary it names, else build/ of this tree.
bench_build() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ -d "${1:-$here/build}" ]; then
    realpath "${1:-$here/build}"
  else
    dirname "$(realpath "$1")"
  fi
}

# bench_figures <ours> <peer> <unit> <label> <target>
# The RESULT line of a row whose figures are not hyperfine times: <ours> and
# <peer> are numbers in <unit>, one of "s" (CPU seconds), "bytes" or "kb"
# (both shown in MB).  The ratio is ours/peer.
bench_figures() {
  python3 - "$@" <<'PY'
import sys
ours, peer, unit, label, target = sys.argv[1:6]
o, p = float(ours), float(peer)
scale = {"s": 1, "bytes": 2**20, "kb": 2**10}[unit]
def fmt(v):
    if unit == "s":
        return f"{v * 1000:.1f} ms" if v < 1 else f"{v:.2f} s"
    return f"{v / scale:.2f} MB" if unit == "bytes" else f"{v / scale:.1f} MB"
print(f"{label}: wendle {fmt(o)}, peer {fmt(p)}")
print(f"RESULT wendle={fmt(o)} peer={fmt(p)} ratio={o / p:.3f} target={target}")
PY
}

# bench_interleaved <rounds> <out.json> <hyperfine arguments...>
# Runs hyperfine <rounds> times with the same arguments (which name the
# commands and their runs per round, without --export-json) and writes to
# <out.json> every command's times of all rounds and their median, in
# hyperfine's form, for bench_report.  Each round runs every command, so a
# change of load in the middle of the row meets every side alike.
bench_interleaved() {
  local rounds=$1 out=$2 i
  shift 2
  local parts=()
  for i in $(seq "$rounds"); do
    hyperfine --export-json "$out.$i" "$@"
    parts+=("$out.$i")
  done
  python3 - "$out" "${parts[@]}" <<'PY'
import json, statistics, sys
out, parts = sys.argv[1], sys.argv[2:]
times = {}
for path in parts:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
json.dump({"results": [{"command": c, "times": t, "median": statistics.median(t)} for c, t in times.items()]},
          open(out, "w"))
PY
  rm -f "${parts[@]}"
}
