# Shared by the start-up rows of wrapped applications (starpack_*.sh,
# starkit_*.sh; sourced, run_all.sh runs only *.sh files).
#
# starpack_app <build-dir> <work> <app> makes the application in
# <work>/<app>/ (main.tcl, and lib/ for the others), the starpack <work>/<app>.exe on
# the native basekit and the starkit <work>/<app>.kit that the basekit runs.
# hello is one script; hellopkg is a script that requires a one-file package
# from its lib/, as the loader of an application made by wendle does; big is
# 200 files / about 5 MB: a package of ten scripts sourced at start, the rest
# data it does not read; big50 is big with ten times the data (about 50 MB).
starpack_app() {
  local build=$1 work=$2 app=$3
  local basekit=$build/base-tcl8.6-thread mkkit=$build/mkkit
  [ -x "$basekit" ] && [ -x "$mkkit" ] || { echo "build the basekits first (cmake --build $build)"; exit 1; }
  local header=$work/header
  printf '#!/bin/sh\n# \\\nexec tclsh "$0" ${1+"$@"}\nset root [::wendle::mount [info script]]\nlappend auto_path $root/lib\nsource $root/main.tcl\n\032' > "$header"
  mkdir -p "$work/$app"
  if [ "$app" = hello ]; then
    echo 'puts "Hello, world"' > "$work/hello/main.tcl"
  elif [ "$app" = hellopkg ]; then
    mkdir -p "$work/hellopkg/lib/hello"
    cat > "$work/hellopkg/main.tcl" <<'TCL'
lappend auto_path [file join [file dirname [info script]] lib]
package require hello
puts [hello::hello]
TCL
    echo 'package ifneeded hello 1.0 [list source [file join $dir hello.tcl]]' > "$work/hellopkg/lib/hello/pkgIndex.tcl"
    printf 'package provide hello 1.0\nnamespace eval hello {proc hello {} {return {Hello, world}}}\n' > "$work/hellopkg/lib/hello/hello.tcl"
  else
    local data=188
    [ "$app" = big50 ] && data=1880
    mkdir -p "$work/$app/lib/big"
    cat > "$work/$app/main.tcl" <<'TCL'
lappend auto_path [file join [file dirname [info script]] lib]
package require big
puts [big::hello]
TCL
    {
      echo 'package provide big 1.0'
      for i in $(seq 1 10); do echo "source [file join [file dirname [info script]] part$i.tcl]"; done
    } > "$work/$app/lib/big/big.tcl"
    echo 'package ifneeded big 1.0 [list source [file join $dir big.tcl]]' > "$work/$app/lib/big/pkgIndex.tcl"
    for i in $(seq 1 10); do
      { echo "namespace eval big {}"; for j in $(seq 1 40); do echo "proc big::p${i}_$j {a b} {set c [expr {\$a + \$b}]; return \$c}"; done
        echo "proc big::hello {} {return {Hello, world}}"; } > "$work/$app/lib/big/part$i.tcl"
    done
    for i in $(seq 1 $data); do head -c 20000 /dev/urandom | base64 > "$work/$app/lib/big/data$i.txt"; done
  fi
  echo "$app app: $(find "$work/$app" -type f | wc -l) files, $(du -sb "$work/$app" | cut -f1) bytes"
  local args=(-file "$work/$app/main.tcl" main.tcl)
  [ -d "$work/$app/lib" ] && args+=(-dir "$work/$app/lib" lib)
  "$mkkit" -o "$work/$app.exe" -exe "$basekit" -kit "$basekit" "${args[@]}"
  "$mkkit" -o "$work/$app.kit" -exe "$header" "${args[@]}"
}

# starpack_row <build-dir> <hello|big> <starpack|starkit> <target>: runs the
# wrapped application against tclsh on its sources and prints the RESULT.
starpack_row() {
  local build=$1 app=$2 kind=$3 target=$4
  bench_need hyperfine tclsh
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  starpack_app "$build" "$work" "$app"
  local run=$work/$app.exe
  [ "$kind" = starkit ] && run="$build/base-tcl8.6-thread $work/$app.kit"
  "$build/base-tcl8.6-thread" "$work/$app.kit" | grep -qx 'Hello, world' || { echo "the starkit does not run"; exit 1; }
  "$work/$app.exe" | grep -qx 'Hello, world' || { echo "the starpack does not run"; exit 1; }
  # Twelve rounds of five runs a side: a change of load in the middle of
  # the row meets both sides alike.
  bench_interleaved 12 "$work/result.json" -N --warmup 2 --runs 5 \
    -n tclsh "tclsh $work/$app/main.tcl" \
    -n "$kind" "$run"
  bench_report "$work/result.json" "$kind" tclsh "$app $kind / tclsh from sources" "$target"
}

# starkit_row <build-dir> <hellopkg|big|big50> <target>: runs the application
# as a starkit by the basekit against the same files as a starpack and prints
# the RESULT.
starkit_row() {
  local build=$1 app=$2 target=$3
  bench_need hyperfine
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  starpack_app "$build" "$work" "$app"
  "$build/base-tcl8.6-thread" "$work/$app.kit" | grep -qx 'Hello, world' || { echo "the starkit does not run"; exit 1; }
  "$work/$app.exe" | grep -qx 'Hello, world' || { echo "the starpack does not run"; exit 1; }
  bench_interleaved 12 "$work/result.json" -N --warmup 2 --runs 5 \
    -n starpack "$work/$app.exe" \
    -n starkit "$build/base-tcl8.6-thread $work/$app.kit"
  bench_report "$work/result.json" starkit starpack "$app starkit / starpack" "$target"
}
