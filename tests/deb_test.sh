#!/usr/bin/env bash
# Builds the Debian package from the build directory and checks it: lintian
# reports no error, the package carries the manual page, the completion and
# the documentation Debian asks for, and its programs still run once
# unpacked (stripping must leave the zip appended to each basekit alone).
set -euo pipefail
build=$(realpath "$1")
for program in cpack dpkg-deb lintian unzip; do
  if ! command -v $program >/dev/null; then echo "$program is not installed: skipped"; exit 77; fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; exit 1; }
deb=$(echo "$tmp"/out/*.deb)
[[ -f $deb ]] || { echo "no package made:"; cat "$tmp/cpack.log"; exit 1; }

status=0
lintian "$deb" >"$tmp/lintian" 2>&1 || true
cat "$tmp/lintian"
if grep -q '^E: ' "$tmp/lintian"; then echo "lintian reports errors"; status=1; fi

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||' >"$tmp/contents"
for path in usr/bin/wendle usr/share/man/man1/wendle.1.gz usr/share/bash-completion/completions/wendle \
            usr/share/doc/wendle/copyright usr/share/doc/wendle/changelog.Debian.gz \
            usr/share/lintian/overrides/wendle; do
  grep -Fxq "$path" "$tmp/contents" || { echo "not in the package: $path"; status=1; }
done
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ $recommends == "tcllib, tclx8.4, tkcon" ]] || { echo "Recommends: $recommends"; status=1; }

dpkg-deb -x "$deb" "$tmp/root"
version=$(HOME=$tmp "$tmp/root/usr/bin/wendle" version)
[[ $version == Wendle\ * ]] || { echo "the packaged wendle does not run: $version"; status=1; }
for kit in "$tmp"/root/usr/libexec/wendle/base-*; do
  unzip -tq "$kit" >"$tmp/unzip" 2>&1 || { echo "the packaged $(basename "$kit") lost its zip:"; cat "$tmp/unzip"; status=1; }
done
out=$(echo 'puts [file exists [file join $tcl_library init.tcl]]' | "$tmp/root/usr/libexec/wendle/base-tcl8.6-thread" 2>&1) || true
[[ $out == 1 ]] || { echo "the packaged base-tcl8.6-thread does not run: $out"; status=1; }
exit $status
