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
  g++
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
  sudo
  tcl-vfs
  tcl8.6
  tcl8.6-dev
  tcllib
  time
  tk8.6-dev
  tzdata
  tkcon
  unzip
  xauth
  xvfb
  zip
  zlib1g-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
