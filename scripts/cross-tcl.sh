#!/usr/bin/env bash
# Builds static Tcl, libdeflate and, for Windows, Tk for another platform with
# Debian's cross compilers, from the source tarballs that scripts/tcl-sources.sh
# fetched, into a cache shared by every build tree: a directory named after
# the checksums of the tarballs and of this script, so a rebuild of wendle
# (or another build tree) finds them built.
#
#   scripts/cross-tcl.sh <sources> <cache> <platform> <link>
#
# <platform> is win32-x86_64, linux-unknown-aarch64, or source (Tcl's
# sources unpacked only, for the time-zone data of the native basekits).
# <link> becomes a symbolic link to the directory that holds tcl/ (and tk/),
# the unpacked and built source trees, and lib/, their script libraries as
# they are installed (tcl8.6/ with its modules in tcl8.6/tcl8/, as Debian keeps them, and tk8.6/).
set -euo pipefail
sources=$1 cache=$2 platform=$3 link=$4
jobs=${WENDLE_CROSS_JOBS:-6}
# Its own make, not a part of the calling build's job server.
unset MAKEFLAGS MFLAGS MAKELEVEL
self=$(readlink -f "$0")

for pkg in tcl8.6 tk8.6 libdeflate; do
  [ -n "$(ls "$sources"/${pkg}_*.orig.tar.gz 2>/dev/null)" ] || bash "$(dirname "$self")/tcl-sources.sh" "$sources" >&2
done
tcl_tar=$(ls "$sources"/tcl8.6_*.orig.tar.gz | sort -V | tail -n 1)
tk_tar=$(ls "$sources"/tk8.6_*.orig.tar.gz | sort -V | tail -n 1)
deflate_tar=$(ls "$sources"/libdeflate_*.orig.tar.gz | sort -V | tail -n 1)
key=$(cat "$tcl_tar" "$tk_tar" "$deflate_tar" "$self" | sha256sum | cut -c1-16)
out=$cache/$platform-$key
mkdir -p "$cache"

exec 9>"$cache/.lock-$platform"
flock 9
if [ ! -f "$out/built" ]; then
  rm -rf "$out" "$out.part"
  mkdir -p "$out.part"
  log=$out.part/build.log
  (
    cd "$out.part"
    mkdir tcl tk lib libdeflate
    tar -xzf "$tcl_tar" -C tcl --strip-components=1
    # libdeflate.h and the static library, side by side.
    deflate() {
      tar -xzf "$deflate_tar" -C libdeflate --strip-components=1
      make -C libdeflate -j"$jobs" CC="$1" "$2"
    }
    # The script libraries as `make install` lays them out, the modules
    # inside Tcl's own library where the basekit looks for them.
    libraries() {
      # (Tcl's Makefile for Unix leaves the time zones and message
      # catalogues out where the machine has its own.)
      make install-libraries ${2:-} INSTALL_ROOT="$out.part/install"
      cp -r "$out.part/install/usr/local/lib/$1" "$out.part/lib/"
      if [ "$1" = tcl8.6 ]; then
        mkdir "$out.part/lib/tcl8.6/tcl8"
        cp -r "$out.part/install/usr/local/lib/tcl8"/8.*/* "$out.part/lib/tcl8.6/tcl8/"
      fi
    }
    case $platform in
      source) ;;
      win32-x86_64)
        host=x86_64-w64-mingw32
        deflate $host-gcc libdeflatestatic.lib
        (cd tcl/win && ./configure --host=$host --enable-threads --disable-shared --enable-64bit && make -j"$jobs" binaries && libraries tcl8.6)
        tar -xzf "$tk_tar" -C tk --strip-components=1
        (cd tk/win && ./configure --host=$host --enable-threads --disable-shared --enable-64bit --with-tcl="$PWD/../../tcl/win" \
           && make -j"$jobs" binaries && libraries tk8.6)
        ;;
      linux-unknown-aarch64)
        host=aarch64-linux-gnu
        deflate $host-gcc libdeflate.a
        (cd tcl/unix && ./configure --host=$host --enable-threads --disable-shared && make -j"$jobs" binaries \
           && libraries tcl8.6 "install-tzdata install-msgs")
        ;;
      *) echo "cross-tcl.sh: unknown platform $platform" >&2; exit 1 ;;
    esac
  ) >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "cross-tcl.sh: building Tcl for $platform failed (log: $log)" >&2; exit 1; }
  rm -rf "$out.part/install"
  touch "$out.part/built"
  mv "$out.part" "$out"
  # What older sources or an older build of this script left.
  for old in "$cache/$platform"-*; do
    [ "$old" = "$out" ] || rm -rf "$old"
  done
fi
mkdir -p "$(dirname "$link")"
ln -sfn "$out" "$link"
