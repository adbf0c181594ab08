#!/usr/bin/env bash
# row: wine-startup
# work: start-up of a hello-world starpack on `base-tcl8.6-thread-win32-x86_64.exe` under wine
# peer: wine running the static `tclsh86s.exe` of the same sources on the same script from disk
# target: <= 1.2
# Both run in one prefix (a temporary one), warmed first, with its server
# kept running between the runs.
# Usage: bench/wine_startup.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
bench_need hyperfine wine wineserver
build=$(bench_build "${1:-}")
kit=$build/base-tcl8.6-thread-win32-x86_64.exe
cross=$(readlink -f "$build/cross/win32-x86_64")
[ -f "$kit" ] && [ -x "$build/mkkit" ] || { echo "build the basekits first (cmake --build $build)"; exit 1; }
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
echo 'puts "Hello, world"' > "$work/hello.tcl"
"$build/mkkit" -o "$work/hello.exe" -exe "$kit" -kit "$kit" -file "$work/hello.tcl" main.tcl
cp "$cross/tcl/win/tclsh86s.exe" "$work/tclsh86s.exe"
# The shell takes the same library from disk.
export TCL_LIBRARY="Z:$cross/lib/tcl8.6"
wine "$work/hello.exe" >/dev/null 2>&1
wineserver -p 600 || true  # already running from the first start: kept
hyperfine -N --warmup 10 --runs 60 --export-json "$work/h.json" \
  "wine $work/hello.exe" "wine $work/tclsh86s.exe Z:$work/hello.tcl"
bench_report "$work/h.json" "wine $work/hello.exe" "wine $work/tclsh86s.exe Z:$work/hello.tcl" \
  "hello starpack under wine" "<= 1.2"
