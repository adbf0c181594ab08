#!/usr/bin/env bash
# row: basekit-size-win32-tk
# work: size of `base-tk8.6-thread-win32-x86_64.exe` (file size)
# peer: static `wish86s.exe` of the same sources (no library inside)
# target: <= 6 MB
# Usage: bench/basekit_size_win32_tk.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/basekit_sizes.bash"
build=$(bench_build "${1:-}")
basekit_size_row "$build" base-tk8.6-thread-win32-x86_64.exe "$build/cross/win32-x86_64/tk/win/wish86s.exe" "Windows Tk basekit" "<= 6 MB"
