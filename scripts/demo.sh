#!/usr/bin/env bash
# Builds wendle and runs its main job end to end on a demo project, in a
# temporary home directory: create an application project, run it and its
# tests, fix the failing test, set up the local package repository, format
# the documentation and run the whole release build with our own stand-ins
# for the repository client, wrapper and package generator (tools/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
wendle="$PWD/build/wendle"

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
export HOME="$demo/home"
export PATH="$PWD/tools:$PATH"
export USER="${USER:-$(id -un)}"
unset WENDLE_APP_DATA TEACUP_HOME TEACUP_REMOTE TCLLIBPATH
mkdir -p "$HOME"
cd "$demo"

step() { printf '\n== %s\n' "$*"; }

step "wendle new app demo demo"
"$wendle" new app demo demo
cd "$demo/demo"
step "wendle info"
"$wendle" info
step "wendle env"
"$wendle" env
step "tclsh bin/demo.tcl hello world"
tclsh bin/demo.tcl hello world
step "wendle run hello world"
"$wendle" run hello world
step "wendle test"
status=0
"$wendle" test || status=$?
echo "(exit status $status: the generated test dummy-1.1 fails until it is replaced)"
step "wendle replace 'set a false' 'set a true' test/app_demo/app_demo.test"
"$wendle" replace 'set a false' 'set a true' test/app_demo/app_demo.test
step "wendle test"
"$wendle" test
step "wendle teapot fix, then the script it wrote"
"$wendle" teapot fix
bash "$HOME/.wendle/fixteapot"
step "wendle teapot"
"$wendle" teapot
step "wendle docs"
"$wendle" docs
step "docs/man1/demo.html (first lines)"
test -s docs/man1/demo.html
head -n 3 docs/man1/demo.html
step "wendle build all"
"$wendle" build all
step "bin/demo-0.0a0.kit hello kit"
./bin/demo-0.0a0.kit hello kit
step "unzip -l demo-0.0a0-install.zip"
unzip -l demo-0.0a0-install.zip
step "wendle help"
"$wendle" help

# A starpack of the demo app on our native basekit, which wendle finds in
# libexec/wendle after an install, run where no Tcl is on the PATH.
step "wendle build app (a starpack, with the basekit of an installed wendle)"
prefix="$demo/prefix"
cmake --install "$(dirname "$wendle")" --prefix "$prefix" >/dev/null
sed -i 's/^app demo$/app demo -exetype exe/' project.wendle
"$prefix/bin/wendle" build app demo
starpack=$(ls bin/demo-0.0a0-*)
step "env PATH=/nonexistent ./$starpack hello starpack"
env PATH=/nonexistent "./$starpack" hello starpack
