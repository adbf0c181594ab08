#!/usr/bin/env bash
# Installs the Debian packages that building and testing wendle need,
# when any of them is missing.
set -euo pipefail
packages=(
  bash-completion
  clang
  cmake
  curl
  dpkg-dev
  file
  g++
  g++-aarch64-linux-gnu
  g++-mingw-w64-x86-64
  gcc-aarch64-linux-gnu
  gcc-mingw-w64-x86-64
  googletest
  hyperfine
  libclang-rt-dev
  libdeflate-dev
  libfontconfig-dev
  libgtest-dev
  libx11-dev
  libxft-dev
  libxss-dev
  libzip-dev
  lintian
  man-db
  pkg-config
  python3
  qemu-user
  sudo
  tcl-vfs
  tcl8.6
  tcl8.6-dev
  tcllib
  tclx8.4
  time
  tk8.6-dev
  tkcon
  tzdata
  unzip
  wine64
  x11-utils
  xauth
  xvfb
  zip
  zlib1g-dev
)
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
update=0

# Debian's source packages of Tcl and Tk (the basekits for other platforms
# are built from them): a deb-src entry beside the existing entries, for the
# archive and suites of the first deb entry.
if ! grep -Eqs '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*; then
  entry=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    entry=$(awk '
      /^[ \t]*$/ { if (deb && uris != "") exit; deb = 0; uris = suites = comps = signed = ""; next }
      /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      /^URIs:/ { uris = $2 } /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 } /^Signed-By:/ { signed = $2 }
      END { if (deb && uris != "") {
        print "Types: deb-src"; print "URIs: " uris; print "Suites: " suites; print "Components: " comps
        if (signed != "") print "Signed-By: " signed } }' "$f")
    [ -n "$entry" ] && break
  done
  if [ -n "$entry" ]; then
    printf '%s\n' "$entry" | $sudo_cmd tee /etc/apt/sources.list.d/wendle-deb-src.sources >/dev/null
  else
    grep -Eh '^deb ' /etc/apt/sources.list 2>/dev/null | head -n 1 | sed 's/^deb /deb-src /' \
      | $sudo_cmd tee /etc/apt/sources.list.d/wendle-deb-src.list >/dev/null
  fi
  update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
apt=(apt-get -o DPkg::Lock::Timeout=600)
if [ ${#missing[@]} -gt 0 ] || [ "$update" = 1 ]; then
  $sudo_cmd "${apt[@]}" update
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo_cmd "${apt[@]}" install -y "${missing[@]}"
fi

# The sources themselves, checked against their .dsc, where the build looks
# for them.
bash "$(dirname "$0")/../scripts/tcl-sources.sh" "${WENDLE_CROSS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wendle-cross}/sources"
