#!/usr/bin/env bash
# row: version
# work: `wendle version` with a configuration file
# peer: `tclsh` on an empty script
# target: <= 0.5
# Every run loads the user configuration before anything else, so this is
# the floor of every command.  Usage: bench/config_startup.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
wendle=$(bench_wendle "${1:-}")
bench_need hyperfine tclsh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/appdata"
cat >"$work/appdata/wendle.config" <<'CONFIG'
# Parameter values
# Sat Nov 08 09:45:36 PST 2014

parm helper.tclsh       /usr/local/bin/tclsh8.6
parm helper.tkcon       {/opt/tcl tools/tkcon}

# End of file
CONFIG
: > "$work/empty.tcl"
export HOME="$work" WENDLE_APP_DATA="$work/appdata"
cd "$work"
hyperfine -N --warmup 10 --runs 100 --export-json "$work/result.json" \
  -n tclsh "tclsh $work/empty.tcl" \
  -n version "$wendle version"
bench_report "$work/result.json" version tclsh "wendle version (configuration file) / tclsh" "<= 0.5"
