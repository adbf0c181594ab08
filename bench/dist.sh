#!/usr/bin/env bash
# Cost of `wendle dist` on a project with 500 small documents and one 8 MB
# executable, against `wendle info` in the same tree (the fixed cost of a run
# that loads the project).  Usage: bench/dist.sh [path/to/wendle]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
wendle=${1:-$here/build/wendle}
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/proj/docs" "$work/proj/bin"
cat > "$work/proj/project.wendle" <<'PROJECT'
project bench 1.0 "Distribution benchmark"
app bench
dist docs {docs/*.html README.md}
dist all {%apps docs/*.html README.md}
PROJECT
for i in $(seq 1 500); do
  printf '<html><body>page %d %s</body></html>\n' "$i" "$(head -c 2000 /dev/zero | tr '\0' x)" > "$work/proj/docs/page$i.html"
done
echo "read me" > "$work/proj/README.md"
head -c 8000000 /dev/urandom > "$work/proj/bin/bench-1.0.kit"
export WENDLE_APP_DATA="$work/appdata"
cd "$work/proj"
"$wendle" info >/dev/null   # first run writes the generated files
hyperfine -N --warmup 3 --runs 20 \
  -n info "$wendle info" \
  -n "dist docs" "$wendle dist docs" \
  -n "dist all" "$wendle dist all"
