#!/usr/bin/env bash
# Builds wendle and runs its main job end to end on a demo project in a
# temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
wendle="$PWD/build/wendle"

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
export WENDLE_APP_DATA="$demo/appdata"
mkdir -p "$demo/demo"
cd "$demo/demo"
cat > project.wendle <<'PROJECT'
project demo 1.0 "A demo project"
app demo
require Tcl 8.6
PROJECT
echo "== wendle info"
"$wendle" info
echo "== wendle help"
"$wendle" help
