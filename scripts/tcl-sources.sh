#!/usr/bin/env bash
# Fetches Debian's source packages of Tcl, Tk and libdeflate, from which the
# basekits for other platforms are built (and the time-zone data of every
# basekit is taken), into a directory of downloads, and checks each tarball against the
# SHA-256 its .dsc names.  Does nothing when checked tarballs are there.
#
#   scripts/tcl-sources.sh <directory>
#
# Needs a deb-src entry for the distribution (.ci/install-deps.sh adds one).
set -euo pipefail
dir=${1:?usage: tcl-sources.sh <directory>}
mkdir -p "$dir"
cd "$dir"

# Checks every file that the .dsc of a package lists; prints nothing, fails
# on a missing file or a wrong checksum.
check() {
  local dsc
  dsc=$(ls "$1"_*.dsc 2>/dev/null | sort -V | tail -n 1)
  [ -n "$dsc" ] || return 1
  awk '/^Checksums-Sha256:/ {on = 1; next} /^[^ ]/ {on = 0} on && NF == 3 {print $1 "  " $3}' "$dsc" \
    | sha256sum --quiet -c - >/dev/null 2>&1
}

for pkg in tcl8.6 tk8.6 libdeflate; do
  check "$pkg" && continue
  apt-get source --download-only "$pkg" >/dev/null 2>apt-source.err || {
    cat apt-source.err >&2
    echo "tcl-sources.sh: cannot fetch the source package $pkg (is there a deb-src entry? .ci/install-deps.sh adds one)" >&2
    exit 1
  }
  rm -f apt-source.err
  check "$pkg" || { echo "tcl-sources.sh: the files of $pkg do not match the checksums of its .dsc" >&2; exit 1; }
done
