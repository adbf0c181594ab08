#!/usr/bin/env bash
# Runs the benchmark row scripts of bench/ and regenerates the results table
# in bench/README.md.
#
#   bash bench/run_all.sh [path/to/wendle] [script.sh...]
#
# Without script names every bench/*.sh but this one runs (helpers shared by
# rows are *.bash files and never run by themselves): the rows of the
# known order first, then any other script in name order, so rows that are
# added later are found without a change here (a script whose header says
# "# row: none" is skipped).  With names, only those run, and the other rows
# of the table keep their last figures.  A script's header comments "# row:",
# "# work:", "# peer:" and "# target:" fill the table's first columns; its
# last line "RESULT wendle=<figure> peer=<figure> ratio=<value> [target=...]"
# fills the others, and a script without one has its last line shown as the
# ratio.  Each script's whole output is kept in bench/logs/<script>.log.
set -uo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
here=$(cd "$bench/.." && pwd)
wendle=$(realpath "${1:-$here/build/wendle}")
[ $# -gt 0 ] && shift
[ -x "$wendle" ] || { echo "No wendle binary at $wendle (build it, or pass its path)"; exit 1; }

order=(dist_pigz.sh dist_zip.sh dist_cpu.sh dist_size.sh dist_memory.sh dist_70k.sh dist_20k.sh wrap.sh
       starpack_hello.sh starkit_hello.sh starpack_big.sh starkit_big.sh
       starkit_starpack_hello.sh starkit_starpack_big.sh starkit_starpack_50mb.sh
       docs_empty.sh docs_bench.sh docs_growth.sh startup.sh env_startup.sh
       config_startup.sh replace.sh replace_20k.sh tester.sh tester_jobs.sh)
scripts=()
if [ $# -gt 0 ]; then
  for name in "$@"; do scripts+=("$(basename "$name")"); done
else
  for name in "${order[@]}"; do [ -f "$bench/$name" ] && scripts+=("$name"); done
  for path in "$bench"/*.sh; do
    name=$(basename "$path")
    [ "$name" = run_all.sh ] && continue
    [[ " ${order[*]} " == *" $name "* ]] && continue
    scripts+=("$name")
  done
fi

mkdir -p "$bench/logs"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for name in "${scripts[@]}"; do
  path="$bench/$name"
  if [ ! -f "$path" ]; then
    echo "== $name: missing, skipped"
    continue
  fi
  header() { sed -n "s/^# $1: *//p" "$path" | head -n 1; }
  [ "$(header row)" = none ] && continue
  echo "== $name"
  log="$bench/logs/${name%.sh}.log"
  bash "$path" "$wendle" >"$log" 2>&1
  status=$?
  last=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)
  result=$(grep '^RESULT ' "$log" | tail -n 1)
  [ $status -ne 0 ] && result="" && last="failed (status $status), see bench/logs/${name%.sh}.log"
  echo "   ${result:-$last}"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$(header row)" "$(header work)" "$(header peer)" \
    "$(header target)" "$result" "$last" >>"$results"
done

python3 - "$bench/README.md" "$results" "$(nproc)" "$([ $# -gt 0 ] && echo some || echo all)" <<'PY'
import datetime, os, re, sys
readme, results, cores, which = sys.argv[1:5]
begin, end = "<!-- results:begin -->", "<!-- results:end -->"
text = open(readme).read() if os.path.exists(readme) else ""
if begin not in text:
    text = (text.rstrip() + "\n\n" if text else "# Benchmarks\n\n") + begin + "\n" + end + "\n"
head, rest = text.split(begin, 1)
old_table, tail = rest.split(end, 1)

columns = ["script", "row", "work", "wendle", "peer", "peer's figure", "ratio", "target"]
rows = {}
for line in old_table.splitlines():
    # Cells split at the unescaped bars only; they are kept escaped.
    cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip()[1:-1])] if line.strip().startswith("|") else []
    if len(cells) == len(columns) and cells[0].startswith("`") and cells[0].endswith("`"):
        rows[cells[0].strip("`")] = cells

def esc(s):
    return s.replace("|", "\\|")

for line in open(results):
    script, row, work, peer, target, result, last = (line.rstrip("\n").split("\t") + [""] * 7)[:7]
    fields = dict(re.findall(r"(\w+)=(\S+(?: (?:ms|s|MB|KB|GB))?)", result)) if result else {}
    if "target" in fields:
        target = result.split("target=", 1)[1].strip()
    rows[script] = ["`%s`" % script, esc(row or script[:-3]), esc(work or "—"),
                    esc(fields.get("wendle", "—")), esc(peer or "—"), esc(fields.get("peer", "—")),
                    esc(fields.get("ratio", last or "—")), esc(target or "—")]

# A run of every script orders the table as it ran them (rows of scripts
# that are gone are dropped); a run of some keeps the others in their place.
ran = [l.split("\t", 1)[0] for l in open(results)]
keys = ran if which == "all" else list(rows)
table = ["", "Measured %s on %s cores (hyperfine medians; CPU time, size and peak "
         "memory rows from one run; `bash bench/run_all.sh`)."
         % (datetime.date.today().isoformat(), cores), "",
         "| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)]
table += ["| " + " | ".join(rows[k]) + " |" for k in keys]
open(readme, "w").write(head + begin + "\n".join(table) + "\n" + end + tail)
print("Updated", readme)
PY
