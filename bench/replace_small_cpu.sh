#!/usr/bin/env bash
# row: replace-small-cpu
# work: `wendle replace`, 20,000 files of 440 bytes in 20 directories (user + system CPU time)
# peer: `sed -i~` on the same files, both through `find | xargs`
# target: <= 1.5
# CPU time from /usr/bin/time (children included): the median of several
# runs of each, taken in turns; the files are restored before every run.
# Usage: bench/replace_small_cpu.sh [path/to/wendle] [runs]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/replace_small.bash"
wendle=$(bench_wendle "${1:-}")
runs=${2:-7}
bench_need python3 sed xargs
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WENDLE_APP_DATA="$work/appdata"
replace_small_tree "$work" "$wendle"
cpu() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
wcpus=() scpus=()
for _ in $(seq "$runs"); do
  restore_small "$work"
  wcpus+=("$(cpu bash "$work/wendle.sh")")
  restore_small "$work"
  scpus+=("$(cpu bash "$work/sed.sh")")
done
echo "wendle replace CPU (s): ${wcpus[*]}"
echo "sed -i~ CPU (s): ${scpus[*]}"
bench_figures "$(median "${wcpus[@]}")" "$(median "${scpus[@]}")" s \
  "wendle replace CPU / sed -i~ CPU, 20,000 files of 440 bytes (medians of $runs)" "<= 1.5"
