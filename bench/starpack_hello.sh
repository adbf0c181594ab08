#!/usr/bin/env bash
# row: starpack-hello
# work: start-up of a hello-world app as a starpack on the native basekit
# peer: `tclsh` on the unpacked sources
# target: <= 1.0
# The application and its kits are made by starpack_apps.bash.
# Usage: bench/starpack_hello.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/starpack_apps.bash"
starpack_row "$(bench_build "${1:-}")" hello starpack "<= 1.0"
