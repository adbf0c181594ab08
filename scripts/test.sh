#!/usr/bin/env bash
# Builds wendle and runs the whole test suite: the normal build, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run
# of every fuzz target.  The ctest summary of the normal build comes last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps.sh
bash scripts/check-layout.sh
bash scripts/check-disk.sh
jobs=$(nproc)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWENDLE_SANITIZE=ON -DWENDLE_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j"$jobs" --output-on-failure

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DWENDLE_FUZZ=ON -DWENDLE_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$jobs"
for target in build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  corpus="fuzz/corpus/$(basename "$target" _fuzz)"
  mkdir -p build-fuzz/corpus-work
  work=$(mktemp -d build-fuzz/corpus-work/XXXX)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "== fuzz smoke: $(basename "$target")"
  "$target" -max_total_time=20 -timeout=5 -rss_limit_mb=2048 "$work" 2>&1 | tail -3
done

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDLE_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure
