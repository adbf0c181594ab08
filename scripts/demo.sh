#!/usr/bin/env bash
# Builds wendle and runs its main job end to end on a demo project, in a
# temporary home directory: create an application project, run it and its
# tests, fix the failing test, set up the local package repository, use
# tcllib's json through it, format the documentation and run the whole
# release build with our own repository client, wrapper, package generator
# and basekits, which an installed wendle finds beside itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps.sh
# A build directory of its own: the test script's build/ has other settings.
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-demo -j"$(nproc)"

demo=$(mktemp -d)
prefix="$demo/prefix"
cmake --install build-demo --prefix "$prefix" >/dev/null
wendle="$prefix/bin/wendle"
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
# Runs a command as root, keeping the demo's client state and PATH.
as_root() { $sudo_cmd env TEACUP_HOME="$HOME/.teapot" PATH="$PATH" "$@"; }
# The link that the fix script put on tclsh's package path goes with the demo.
cleanup() {
  for index in /usr/local/lib/tcltk/wendle-teapot-*/pkgIndex.tcl; do
    if grep -qF "# repository $demo/" "$index" 2>/dev/null; then as_root rm -rf "$(dirname "$index")"; fi
  done
  rm -rf "$demo"
}
trap cleanup EXIT
export HOME="$demo/home"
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
step "wendle teapot fix, then the script it wrote (as root: it links the tclsh)"
"$wendle" teapot fix
as_root bash "$HOME/.wendle/fixteapot"
step "wendle teapot"
"$wendle" teapot

# A package: tcllib's json, required in project.wendle, installed offline
# from what tclsh can load, then used by the application, its tests, a plain
# tclsh script and, below, the kit of the release build.
step "require json 1.2, then wendle deps update"
echo 'require json 1.2' >>project.wendle
cat >>lib/app_demo/main.tcl <<'TCL'
package require json
proc ::app_demo::main {argv} {
    set doc [json::json2dict {{"app": "demo", "uses": ["json", "tcllib"]}}]
    puts "[dict get $doc app] uses [join [dict get $doc uses] { from }]; args: $argv"
}
TCL
"$wendle" deps update
step "wendle deps; wendle teapot list"
"$wendle" deps
"$wendle" teapot list
step "wendle run hello json"
"$wendle" run hello json
step "a plain tclsh script loads json from the local teapot"
tclsh <<'TCL'
puts "json [package require json]: [package ifneeded json [package require json]]"
TCL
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

# A starpack of the demo app on our native basekit, carrying json, run where
# no Tcl is on the PATH.
step "wendle build app (a starpack, with the basekit that wendle finds in libexec/wendle)"
sed -i 's/^app demo$/app demo -exetype exe/' project.wendle
"$wendle" build app demo
starpack=$(ls bin/demo-0.0a0-*)
step "env PATH=/nonexistent ./$starpack hello starpack"
env PATH=/nonexistent "./$starpack" hello starpack
