#!/usr/bin/env bash
# The layout checker on a scratch tree: each kind of break is reported with
# its file and include, and the tree fails; a clean tree passes.
set -euo pipefail
checker="$(cd "$(dirname "$0")/.." && pwd)/scripts/check-layout.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/src/{support,project,docs,runtime,tools,frontend}

echo '#include "support/a.h"' >"$tree/src/project/p.h"
echo '#include "project/p.h"' >"$tree/src/tools/t.cc"
echo '#include "tools/t.h"' >"$tree/src/frontend/main.cc"
echo '#include <string>' >"$tree/src/support/a.h"
if ! out=$(bash "$checker" "$tree"); then echo "a clean tree failed: $out"; exit 1; fi

echo '  #include "project/p.h"' >>"$tree/src/support/a.h"
echo '#include "project/p.h"' >"$tree/src/docs/d.cc"
echo '#include "tools/t.h"' >"$tree/src/runtime/main.cc"
mkdir "$tree/src/extra"
if out=$(bash "$checker" "$tree"); then echo "a broken tree passed: $out"; exit 1; fi
expected='src/extra: a folder with no floor; add it to scripts/check-layout.sh
src/docs/d.cc:1: includes project/, a sibling on its floor: #include "project/p.h"
src/runtime/main.cc:1: includes tools/, which runtime/ may not use: #include "tools/t.h"
src/support/a.h:2: includes project/, a floor above: #include "project/p.h"'
got=$(sort <<<"$out")
if [[ $got != "$(sort <<<"$expected")" ]]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$got"
  exit 1
fi
echo ok
