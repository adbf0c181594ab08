#!/usr/bin/env bash
# row: basekit-size
# work: size of the console basekit `base-tcl8.6-thread` (file size)
# peer: Debian's `libtcl8.6.so` (file, no library)
# target: <= 4 MB
# Usage: bench/basekit_size_native.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/basekit_sizes.bash"
build=$(bench_build "${1:-}")
basekit_size_row "$build" base-tcl8.6-thread "$(readlink -f /usr/lib/x86_64-linux-gnu/libtcl8.6.so)" "console basekit" "<= 4 MB"
