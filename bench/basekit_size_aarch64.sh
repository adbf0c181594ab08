#!/usr/bin/env bash
# row: basekit-size-aarch64
# work: size of `base-tcl8.6-thread-linux-unknown-aarch64` (file size)
# peer: `tclsh` of the same sources for aarch64 (dynamic, no library inside)
# target: <= 4 MB
# Usage: bench/basekit_size_aarch64.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/basekit_sizes.bash"
build=$(bench_build "${1:-}")
basekit_size_row "$build" base-tcl8.6-thread-linux-unknown-aarch64 "$build/cross/linux-unknown-aarch64/tcl/unix/tclsh" "ARM console basekit" "<= 4 MB"
