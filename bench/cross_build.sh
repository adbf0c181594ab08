#!/usr/bin/env bash
# row: cross-build
# work: time that the basekits for other platforms add to a cold build (cmake --build -j6, empty cache of built Tcl/Tk)
# peer: the same cold build with -DWENDLE_CROSS_BASEKITS=OFF
# target: <= 180 s
# Then a warm build (one source of wendle touched) with and without them:
# the basekits for other platforms add nothing there.
# Usage: bench/cross_build.sh [source-dir | path/to/wendle]: the sources of a
# checkout that nobody edits meanwhile, by default (and when run_all.sh
# passes the wendle binary) this one.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
src=$(realpath "$(dirname "$0")/..")
if [ -d "${1:-}" ]; then src=$(realpath "$1"); fi
sources=${WENDLE_CROSS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wendle-cross}/sources
bash "$src/scripts/tcl-sources.sh" "$sources"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# build <name> <cmake options...>: prints the wall seconds of a cold build
# in its own tree and cache (the downloaded sources are shared).
build() {
  local name=$1
  shift
  mkdir -p "$work/$name-cache"
  ln -s "$sources" "$work/$name-cache/sources"
  WENDLE_CROSS_CACHE=$work/$name-cache cmake -S "$src" -B "$work/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  local start
  start=$(now)
  cmake --build "$work/$name" -j6 >/dev/null
  since "$start"
}
now() { date +%s.%N; }
since() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$(now)"; }
cold_with=$(build with)
cold_without=$(build without -DWENDLE_CROSS_BASEKITS=OFF)
echo "cold build: $cold_with s with the basekits for other platforms, $cold_without s without"
for name in with without; do
  cmake --build "$work/$name" -j6 >/dev/null  # settled: nothing left to do
  touch "$src/src/frontend/main.cc"
  start=$(now)
  cmake --build "$work/$name" -j6 >/dev/null
  echo "warm build ($name): $(since "$start") s"
done
bench_figures "$(python3 -c "import sys; print(float(sys.argv[1]) - float(sys.argv[2]))" "$cold_with" "$cold_without")" \
  "$cold_without" s "added to a cold build" "<= 180 s"
