# Shared by the row scripts of bench/ (sourced, not run; run_all.sh skips it).

# The wendle binary to measure: the first argument of the script, else
# build/wendle of this tree.
bench_wendle() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  realpath "${1:-$here/build/wendle}"
}

bench_need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 1; }
  done
}

# bench_report <hyperfine.json> <ours> <peer> <label> <target> [inverse]
# Prints the medians of the commands named <ours> and <peer> and, last, the
# ratio ours/peer (peer/ours with "inverse", for "times faster" rows) in the
# RESULT form that run_all.sh reads.
bench_report() {
  python3 - "$@" <<'PY'
import json, sys
path, ours, peer, label, target = sys.argv[1:6]
inverse = len(sys.argv) > 6 and sys.argv[6] == "inverse"
res = {x["command"]: x["median"] for x in json.load(open(path))["results"]}
o, p = res[ours], res[peer]
ratio = p / o if inverse else o / p
fmt = lambda s: f"{s * 1000:.1f} ms" if s < 1 else f"{s:.2f} s"
print(f"{label}: wendle {fmt(o)}, peer {fmt(p)} (medians)")
print(f"RESULT wendle={fmt(o)} peer={fmt(p)} ratio={ratio:.3f} target={target}")
PY
}
