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
echo "== wendle run hello world"
"$wendle" run hello world
echo "== wendle test"
status=0
"$wendle" test || status=$?
echo "(exit status $status: the generated test dummy-1.1 fails until it is replaced)"
echo "== wendle replace 'set a false' 'set a true' test/app_demo/app_demo.test"
"$wendle" replace 'set a false' 'set a true' test/app_demo/app_demo.test
echo "== wendle test"
"$wendle" test
echo "== wendle docs"
"$wendle" docs
echo "== docs/man1/demo.html (first lines)"
test -s docs/man1/demo.html
head -n 12 docs/man1/demo.html
echo "== wendle help"
"$wendle" help
