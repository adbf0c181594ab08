#!/usr/bin/env bash
# Start-up cost: `wendle version` and `wendle info` in a small project, each
# against tclsh running an empty script.  Prints hyperfine's table and the
# two ratios.  Usage: bench/startup.sh [path/to/wendle]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
wendle=${1:-$here/build/wendle}
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/proj"
cat > "$work/proj/project.wendle" <<'PROJECT'
project bench 1.0 "Start-up benchmark"
app bench
provide benchlib
require Tcl 8.6
PROJECT
: > "$work/empty.tcl"
export WENDLE_APP_DATA="$work/appdata"
cd "$work/proj"
"$wendle" info >/dev/null   # first run writes the generated files
hyperfine -N --warmup 10 --runs 100 --export-json "$work/result.json" \
  -n tclsh "tclsh $work/empty.tcl" \
  -n version "$wendle version" \
  -n info "$wendle info"
python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"wendle version / tclsh: {r['version'] / r['tclsh']:.2f}  (target <= 0.5)")
print(f"wendle info    / tclsh: {r['info'] / r['tclsh']:.2f}  (target <= 2.5)")
PY
