#!/usr/bin/env bash
# row: basekit-size-tk
# work: size of the Tk basekit `base-tk8.6-thread` (file size)
# peer: Debian's `libtk8.6.so` (file, no library)
# target: <= 6 MB
# Usage: bench/basekit_size_native_tk.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/basekit_sizes.bash"
build=$(bench_build "${1:-}")
basekit_size_row "$build" base-tk8.6-thread "$(readlink -f /usr/lib/x86_64-linux-gnu/libtk8.6.so)" "Tk basekit" "<= 6 MB"
