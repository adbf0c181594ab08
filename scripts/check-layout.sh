#!/usr/bin/env bash
# The folders under src/ are floors: a file may include headers of its own
# folder and of floors below it, never of a floor above nor of a sibling on
# its own floor. The programs of their own (runtime, tclapp) use only support
# and archive. Prints every include that breaks the ladder and fails if any.
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src"

declare -A floor=(
  [support]=0
  [archive]=1
  [docs]=2 [project]=2 [environment]=2
  [creation]=3 [delivery]=3
  [tools]=4 [runtime]=4 [tclapp]=4
  [frontend]=5
)
# Folders that may use only the ones listed.
declare -A only=(
  [runtime]="support archive"
  [tclapp]="support archive"
)

status=0
for dir in */; do
  dir=${dir%/}
  if [[ -z ${floor[$dir]:-} ]]; then
    echo "src/$dir: a folder with no floor; add it to scripts/check-layout.sh"
    status=1
  fi
done

while IFS=: read -r file line text; do
  from=${file%%/*}
  [[ $text =~ \"([^/\"]+)/ ]] || continue
  to=${BASH_REMATCH[1]}
  [[ $to == "$from" ]] && continue
  from_floor=${floor[$from]:-}
  to_floor=${floor[$to]:-}
  [[ -n $from_floor && -n $to_floor ]] || continue
  allowed=${only[$from]:-}
  if [[ -n $allowed ]]; then
    [[ " $allowed " == *" $to "* ]] && continue
    echo "src/$file:$line: includes $to/, which $from/ may not use: ${text#"${text%%[![:space:]]*}"}"
    status=1
  elif (( to_floor >= from_floor )); then
    if (( to_floor == from_floor )); then what="a sibling on its floor"; else what="a floor above"; fi
    echo "src/$file:$line: includes $to/, $what: ${text#"${text%%[![:space:]]*}"}"
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cc' . | sed 's#^\./##')

if (( status == 0 )); then echo "layout: every include points down"; fi
exit $status
