# Shared by the dist_*.sh rows (sourced; run_all.sh runs only *.sh files).
# dist_tree <dir>: a project in <dir>/proj whose `dist all` takes a tree of
# 2,000 files / 50 MB in files/ (real Tcl and C sources of this machine cut
# into 25 KB files, one in a hundred random bytes), with its generated files
# written, and WENDLE_APP_DATA pointing into <dir>.  Needs $wendle set.
dist_tree() {
  local work=$1
  mkdir -p "$work/proj/files"
  cat > "$work/proj/project.wendle" <<'PROJECT'
project bench 1.0 "Distribution benchmark"
dist all {files/*/*}
PROJECT
  python3 - "$work/proj/files" <<'PY'
import os, sys, glob, random
random.seed(1)
src = sorted(glob.glob("/usr/share/tcltk/**/*.tcl", recursive=True) + glob.glob("/usr/include/**/*.h", recursive=True))
pool = b"".join(open(p, "rb").read() for p in src[:4000])
total, n = 50 * 2**20, 2000
size = total // n
pos = 0
for i in range(n):
    d = os.path.join(sys.argv[1], f"d{i % 40:02d}")
    os.makedirs(d, exist_ok=True)
    if i % 100 == 7:   # a few compressed or binary files
        data = os.urandom(size)
    else:
        if pos + size > len(pool): pos = 0
        data = pool[pos:pos + size]
        pos += size
    with open(os.path.join(d, f"file{i:04d}.tcl"), "wb") as f:
        f.write(data)
PY
  export WENDLE_APP_DATA="$work/appdata"
  (cd "$work/proj" && "$wendle" info >/dev/null)   # first run writes the generated files
}
