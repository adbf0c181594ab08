#!/usr/bin/env bash
# row: starkit-starpack-hello
# work: start-up of a hello-world app that requires a package of its lib/ (as wendle lays an application out) as a starkit run by the native basekit
# peer: the same files as a starpack on the native basekit
# target: <= 1.2
# The application and its kits are made by starpack_apps.bash.
# Usage: bench/starkit_starpack_hello.sh [path/to/wendle | build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/starpack_apps.bash"
starkit_row "$(bench_build "${1:-}")" hellopkg "<= 1.2"
