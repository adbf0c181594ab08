#!/usr/bin/env bash
# row: basekit-size-win32
# work: size of `base-tcl8.6-thread-win32-x86_64.exe` (file size)
# peer: static `tclsh86s.exe` of the same sources (no library inside)
# target: <= 4 MB
# Usage: bench/basekit_size_win32.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/basekit_sizes.bash"
build=$(bench_build "${1:-}")
basekit_size_row "$build" base-tcl8.6-thread-win32-x86_64.exe "$build/cross/win32-x86_64/tcl/win/tclsh86s.exe" "Windows console basekit" "<= 4 MB"
