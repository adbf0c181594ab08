#!/usr/bin/env bash
# row: starkit-starpack-big
# work: start-up of an app of 200 files / 5 MB as a starkit run by the native basekit
# peer: the same files as a starpack on the native basekit
# target: <= 1.2
# The application and its kits are made by starpack_apps.bash.
# Usage: bench/starkit_starpack_big.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/starpack_apps.bash"
starkit_row "$(bench_build "${1:-}")" big "<= 1.2"
