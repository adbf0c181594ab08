#!/usr/bin/env bash
# row: dist-20k
# work: `wendle dist`, 20,000 small files (wall time)
# peer: `tar cf - | pigz -6` on all cores
# target: <= 0.7
# The files are real Tcl and C sources of this machine cut into pieces of
# 100 bytes to 4 KB, a thousand to a directory (dist_small.bash).
# Usage: bench/dist_20k.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/dist_small.bash"
wendle=$(bench_wendle "${1:-}")
dist_small_row 20000 "wendle dist / tar|pigz -6, 20,000 small files (wall)" "<= 0.7"
