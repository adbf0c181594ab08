#!/usr/bin/env bash
# row: dist-cpu
# work: `wendle dist`, 2,000 files / 50 MB (user + system CPU time)
# peer: the lesser of `zip -q -r -6` and `tar cf - | pigz -6` of the same files
# target: < 1.0
# CPU time from /usr/bin/time: the median of several runs of each, taken in
# turns so that all three meet the same load; each run starts without an
# archive.  wendle's CPU time must be below that of every peer, so the ratio
# is to the one that takes less.  The tree is that of dist_zip.sh
# (dist_tree.bash).
# Usage: bench/dist_cpu.sh [path/to/wendle] [runs]
set -euo pipefail
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/dist_tree.bash"
wendle=$(bench_wendle "${1:-}")
runs=${2:-7}
bench_need zip pigz tar python3
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dist_tree "$work"
cd "$work/proj"
cpu() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
wcpus=() zcpus=() pcpus=()
for _ in $(seq "$runs"); do
  rm -f bench-1.0-all.zip "$work/zip.zip" "$work/tar.gz"
  wcpus+=("$(cpu "$wendle" dist all)")
  zcpus+=("$(cpu zip -q -r -6 "$work/zip.zip" files)")
  pcpus+=("$(cpu bash -c "tar cf - files | pigz -6 > $work/tar.gz")")
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wendle dist CPU (s): ${wcpus[*]}"
echo "zip -q -r -6 CPU (s): ${zcpus[*]}"
echo "tar | pigz -6 CPU (s): ${pcpus[*]}"
w=$(median "${wcpus[@]}") z=$(median "${zcpus[@]}") p=$(median "${pcpus[@]}")
echo "medians: wendle $w s, zip $z s, tar | pigz $p s"
peer=$(printf '%s\n%s\n' "$z" "$p" | sort -g | head -1)
bench_figures "$w" "$peer" s "wendle dist CPU / the lesser peer CPU (medians of $runs)" "< 1.0"
