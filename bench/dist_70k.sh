#!/usr/bin/env bash
# row: dist-70k
# work: `wendle dist`, 70,000 small files (wall time)
# peer: `tar cf - | pigz -6` on all cores
# target: <= 1.0
# The files are real Tcl and C sources of this machine cut into pieces of
# 100 bytes to 4 KB, a thousand to a directory (dist_small.bash).
# Usage: bench/dist_70k.sh [path/to/wendle]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/dist_small.bash"
wendle=$(bench_wendle "${1:-}")
dist_small_row 70000 "wendle dist / tar|pigz -6, 70,000 small files (wall)" "<= 1.0"
