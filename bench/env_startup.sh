#!/usr/bin/env bash
# row: env
# work: `wendle env` (Tcl shell and repository client on the PATH)
# peer: `tclsh` on an empty script
# target: <= 1.5
# The repository client is ours (tools/teacup) unless one is on the PATH.
# Usage: bench/env_startup.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
wendle=$(bench_wendle "${1:-}")
bench_need hyperfine tclsh
here=$(cd "$(dirname "$0")/.." && pwd)
command -v teacup >/dev/null || export PATH="$here/tools:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$work/empty.tcl"
export WENDLE_APP_DATA="$work/appdata" TEACUP_HOME="$work/teacup"
cd "$work"
"$wendle" env >/dev/null   # the first run asks the programs for their versions
# and the client for its default repository; from here on a run starts no
# child while nothing of them changes (strace -f -e trace=execve shows it).
hyperfine -N --warmup 5 --runs 50 --export-json "$work/result.json" \
  -n tclsh "tclsh $work/empty.tcl" \
  -n env "$wendle env"
bench_report "$work/result.json" env tclsh "wendle env / tclsh" "<= 1.5"
