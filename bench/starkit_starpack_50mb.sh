#!/usr/bin/env bash
# row: starkit-starpack-50mb
# work: start-up of an app of 2,000 files / 50 MB as a starkit run by the native basekit
# peer: the same files as a starpack on the native basekit
# target: <= 1.2
# The application and its kits are made by starpack_apps.bash.
# Usage: bench/starkit_starpack_50mb.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/starpack_apps.bash"
starkit_row "$(bench_build "${1:-}")" big50 "<= 1.2"
