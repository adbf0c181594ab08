# Shared by the basekit size rows (basekit_size_*.sh; sourced, run_all.sh
# runs only *.sh files).
#
# basekit_size_row <build-dir> <basekit> <peer program> <label> <target>
# prints the basekit's size against the plain shell built from the same Tcl
# (and Tk) without a library inside, which must be installed beside it to
# run at all.
basekit_size_row() {
  local build=$1 kit=$2 peer=$3 label=$4 target=$5
  [ -f "$build/$kit" ] || { echo "no $build/$kit: build the basekits first (cmake --build $build)"; exit 1; }
  [ -f "$peer" ] || { echo "no $peer: build the basekits first (cmake --build $build)"; exit 1; }
  ls -l "$build/$kit" "$peer"
  bench_figures "$(stat -c %s "$build/$kit")" "$(stat -c %s "$peer")" bytes "$label" "$target"
}
