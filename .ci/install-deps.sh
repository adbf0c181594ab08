#!/usr/bin/env bash
# Installs the Debian packages that building and testing wendle need,
# when any of them is missing.
set -euo pipefail
packages=(
  clang
  cmake
  g++
  googletest
  hyperfine
  libclang-rt-dev
  libgtest-dev
  libzip-dev
  pkg-config
  tcl8.6
  tcl8.6-dev
  tcllib
  time
  tzdata
  tkcon
  unzip
  xvfb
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
