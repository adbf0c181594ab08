#!/usr/bin/env bash
# Start-up cost of reading the user configuration: every run loads it before
# anything else, so `wendle version` with and without a configuration file
# shows what the load adds.  Usage: bench/config_startup.sh [path/to/wendle]
set -euo pipefail
wendle=$(realpath "${1:-build/wendle}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/with"
cat >"$work/with/wendle.config" <<'CONFIG'
# Parameter values
# Sat Nov 08 09:45:36 PST 2014

parm helper.tclsh       /usr/local/bin/tclsh8.6
parm helper.tkcon       {/opt/tcl tools/tkcon}

# End of file
CONFIG
export HOME="$work"
hyperfine -N --warmup 5 \
  -n "no configuration file" "env WENDLE_APP_DATA=$work/without $wendle version" \
  -n "configuration file" "env WENDLE_APP_DATA=$work/with $wendle version"
