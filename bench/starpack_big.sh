#!/usr/bin/env bash
# row: starpack-big
# work: start-up of an app of 200 files / 5 MB as a starpack on the native basekit
# peer: `tclsh` on the unpacked sources
# target: <= 1.2
# The application and its kits are made by starpack_apps.bash.
# Usage: bench/starpack_big.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/starpack_apps.bash"
starpack_row "$(bench_build "${1:-}")" big starpack "<= 1.2"
