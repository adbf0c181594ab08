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
cd "$demo"
echo "== wendle new app demo demo"
"$wendle" new app demo demo
cd "$demo/demo"
echo "== wendle info"
"$wendle" info
echo "== tclsh bin/demo.tcl hello world"
tclsh bin/demo.tcl hello world
echo "== wendle help"
"$wendle" help
