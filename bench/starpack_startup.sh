#!/usr/bin/env bash
# Start-up of wrapped applications on the native basekit, against tclsh
# running the same application from its sources: a hello-world app, and an
# app of 200 files / 5 MB (a package of ten scripts sourced at start, the
# rest data it does not read), each as a starpack and as a starkit run by the
# basekit.  Prints hyperfine's table and the four ratios last.
# Usage: bench/starpack_startup.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
basekit=$build/base-tcl8.6-thread
mkkit=$build/mkkit
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)"; exit 1; }
[ -x "$basekit" ] && [ -x "$mkkit" ] || { echo "build the basekits first (cmake --build $build)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

header=$work/header
printf '#!/bin/sh\n# \\\nexec tclsh "$0" ${1+"$@"}\nset root [::wendle::mount [info script]]\nlappend auto_path $root/lib\nsource $root/main.tcl\n\032' > "$header"

# hello: one script.
mkdir -p "$work/hello"
echo 'puts "Hello, world"' > "$work/hello/main.tcl"

# big: 200 files, about 5 MB.
mkdir -p "$work/big/lib/big"
cat > "$work/big/main.tcl" <<'TCL'
lappend auto_path [file join [file dirname [info script]] lib]
package require big
puts [big::hello]
TCL
{
  echo 'package provide big 1.0'
  for i in $(seq 1 10); do echo "source [file join [file dirname [info script]] part$i.tcl]"; done
} > "$work/big/lib/big/big.tcl"
echo 'package ifneeded big 1.0 [list source [file join $dir big.tcl]]' > "$work/big/lib/big/pkgIndex.tcl"
for i in $(seq 1 10); do
  { echo "namespace eval big {}"; for j in $(seq 1 40); do echo "proc big::p${i}_$j {a b} {set c [expr {\$a + \$b}]; return \$c}"; done
    echo "proc big::hello {} {return {Hello, world}}"; } > "$work/big/lib/big/part$i.tcl"
done
for i in $(seq 1 188); do head -c 20000 /dev/urandom | base64 > "$work/big/lib/big/data$i.txt"; done
echo "big app: $(find "$work/big" -type f | wc -l) files, $(du -sb "$work/big" | cut -f1) bytes"

for app in hello big; do
  args=(-file "$work/$app/main.tcl" main.tcl)
  [ -d "$work/$app/lib" ] && args+=(-dir "$work/$app/lib" lib)
  "$mkkit" -o "$work/$app.exe" -exe "$basekit" -kit "$basekit" "${args[@]}"
  "$mkkit" -o "$work/$app.kit" -exe "$header" "${args[@]}"
done

hyperfine -N --warmup 10 --runs 60 --export-json "$work/result.json" \
  -n hello-tclsh "tclsh $work/hello/main.tcl" \
  -n hello-starpack "$work/hello.exe" \
  -n hello-starkit "$basekit $work/hello.kit" \
  -n big-tclsh "tclsh $work/big/main.tcl" \
  -n big-starpack "$work/big.exe" \
  -n big-starkit "$basekit $work/big.kit"
python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
for app, bound in (("hello", 1.0), ("big", 1.2)):
    for kind in ("starpack", "starkit"):
        print(f"{app} {kind} / tclsh from sources: {r[f'{app}-{kind}'] / r[f'{app}-tclsh']:.2f}  (target <= {bound})")
PY
