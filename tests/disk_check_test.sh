#!/usr/bin/env bash
# The disk checker on a scratch tree: each kind of access around the disk is
# reported with its file and line, and the tree fails; members of the same
# name, path arithmetic, comments, tests, the disk itself, the runtime and the
# calls a file is allowed pass.
set -euo pipefail
checker="$(cd "$(dirname "$0")/.." && pwd)/scripts/check-disk.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/src/{support,delivery,runtime,tools}

cat >"$tree/src/delivery/clean.cc" <<'CC'
// stat(path) would go around the disk; open("x") too.
int a = disk.Stat(path, true, info) + reader->Open(p) + in.open(x);
std::string b = fs::path(dir).parent_path().lexically_relative(root).string() + Restat(x);
Words c = {"source", source};
std::string d = tcl::Invoke(interp, {"file", "join", dir, "x"});
/* a block comment: fopen("y") */
 * fs::exists(z)
CC
printf 'int x = ::stat(p, &st);\nauto it = fs::directory_iterator(d);\n' >"$tree/src/support/disk.cc"
printf 'int x = ::open(p, O_RDONLY);\n' >"$tree/src/runtime/main.cc"
printf 'bool x = fs::exists(p);\n' >"$tree/src/tools/thing_test.cc"
printf 'int fd = ::open(slot, O_RDONLY);\n::unlink(slot);\n' >"$tree/src/support/temps.cc"
if ! out=$(bash "$checker" "$tree"); then echo "a clean tree failed: $out"; exit 1; fi

cat >"$tree/src/delivery/broken.cc" <<'CC'
if (::stat(p.c_str(), &st) != 0 || lstat(q, &st)) return;
char* r = realpath(p, nullptr); FILE* f = std::fopen(p, "r");
for (const auto& e : fs::recursive_directory_iterator(dir)) n += fs::is_regular_file(e.path());
std::ifstream in(path);
tcl::Invoke(interp, {"file", "delete", "--", path});
Tcl_Obj* n = Tcl_FSGetNormalizedPath(nullptr, p);
Eval(interp, "foreach f [glob -nocomplain *] {}");
CC
printf 'int fd = ::open(slot, O_RDONLY);\nif (::access(p, F_OK)) {}\n' >"$tree/src/support/temps.cc"
if out=$(bash "$checker" "$tree"); then echo "a broken tree passed: $out"; exit 1; fi
expected='src/delivery/broken.cc:1: stat goes around the disk; use Disk (support/disk.h): if (::stat(p.c_str(), &st) != 0 || lstat(q, &st)) return;
src/delivery/broken.cc:1: lstat goes around the disk; use Disk (support/disk.h): if (::stat(p.c_str(), &st) != 0 || lstat(q, &st)) return;
src/delivery/broken.cc:2: realpath goes around the disk; use Disk (support/disk.h): char* r = realpath(p, nullptr); FILE* f = std::fopen(p, "r");
src/delivery/broken.cc:2: fopen goes around the disk; use Disk (support/disk.h): char* r = realpath(p, nullptr); FILE* f = std::fopen(p, "r");
src/delivery/broken.cc:3: recursive_directory_iterator goes around the disk; use Disk (support/disk.h): for (const auto& e : fs::recursive_directory_iterator(dir)) n += fs::is_regular_file(e.path());
src/delivery/broken.cc:3: is_regular_file goes around the disk; use Disk (support/disk.h): for (const auto& e : fs::recursive_directory_iterator(dir)) n += fs::is_regular_file(e.path());
src/delivery/broken.cc:4: ifstream goes around the disk; use Disk (support/disk.h): std::ifstream in(path);
src/delivery/broken.cc:5: delete goes around the disk; use Disk (support/disk.h): tcl::Invoke(interp, {"file", "delete", "--", path});
src/delivery/broken.cc:6: Tcl_FSGetNormalizedPath goes around the disk; use Disk (support/disk.h): Tcl_Obj* n = Tcl_FSGetNormalizedPath(nullptr, p);
src/delivery/broken.cc:7: tcl goes around the disk; use Disk (support/disk.h): Eval(interp, "foreach f [glob -nocomplain *] {}");
src/support/temps.cc:2: access goes around the disk; use Disk (support/disk.h): if (::access(p, F_OK)) {}'
if [[ $out != "$expected" ]]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$out"
  exit 1
fi
echo ok
