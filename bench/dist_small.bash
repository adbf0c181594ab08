# Shared by dist_70k.sh and dist_20k.sh (sourced; run_all.sh runs only *.sh
# files).  dist_small_tree <dir> <count>: a project in <dir>/proj whose
# `dist all` takes <count> small files in files/, a thousand to a directory:
# real Tcl and C sources of this machine cut into pieces of 100 bytes to
# 4 KB (2 KB on average, as the sources of a Tcl project are), with its
# generated files written and WENDLE_APP_DATA pointing into <dir>.  Needs
# $wendle set.
dist_small_tree() {
  local work=$1 count=$2
  mkdir -p "$work/proj/files"
  cat > "$work/proj/project.wendle" <<'PROJECT'
project bench 1.0 "Distribution benchmark"
dist all {files/*/*}
PROJECT
  python3 - "$work/proj/files" "$count" <<'PY'
import os, sys, glob, random
random.seed(1)
src = sorted(glob.glob("/usr/share/tcltk/**/*.tcl", recursive=True) + glob.glob("/usr/include/**/*.h", recursive=True))
pool = b"".join(open(p, "rb").read() for p in src[:4000])
pos = 0
for i in range(int(sys.argv[2])):
    d = os.path.join(sys.argv[1], f"d{i // 1000:02d}")
    if i % 1000 == 0:
        os.makedirs(d)
    size = random.randint(100, 4000)
    if pos + size > len(pool): pos = 0
    with open(os.path.join(d, f"file{i % 1000:03d}.tcl"), "wb") as f:
        f.write(pool[pos:pos + size])
    pos += size
PY
  export WENDLE_APP_DATA="$work/appdata"
  (cd "$work/proj" && "$wendle" info >/dev/null)   # first run writes the generated files
}

# dist_small_row <count> <label> <target>: the wall time of `wendle dist` on
# dist_small_tree's files against `tar cf - | pigz -6`, in fifteen
# rounds of one run of each.
dist_small_row() {
  local count=$1 label=$2 target=$3
  bench_need hyperfine pigz tar python3
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  dist_small_tree "$work" "$count"
  cd "$work/proj"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  # One run of each beforehand, then one of each in every round: the load of
  # a shared machine changes within seconds.
  "$wendle" dist all >/dev/null
  tar cf - files | pigz -6 > "$work/tar.gz"
  bench_interleaved 15 "$work/result.json" --runs 1 \
    --prepare "rm -f $work/proj/bench-1.0-all.zip $work/tar.gz" \
    -n wendle "$wendle dist all" \
    -n pigz "tar cf - files | pigz -6 > $work/tar.gz"
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  bench_report "$work/result.json" wendle pigz "$label" "$target"
}
