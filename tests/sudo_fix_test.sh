#!/usr/bin/env bash
# The repository fix end to end, as a user would do it: an ordinary user made
# for the test runs `wendle teapot fix` from an installed wendle and then the
# script it writes through sudo (a sudoers rule allows that script only).
# Afterwards that user's `wendle teapot` is content, `wendle deps update`
# installs a package into the repository, and a plain tclsh loads it from
# there. The user, its home, the sudoers rule and the link that the script
# put below /usr/local/lib/tcltk are removed however the test ends.
set -euo pipefail
build=$(realpath "$1")
if [[ $(id -u) -ne 0 ]]; then echo "creating a user needs root: skipped"; exit 77; fi
for program in sudo visudo useradd userdel runuser tclsh; do
  if ! command -v $program >/dev/null; then echo "$program is not installed: skipped"; exit 77; fi
done

tmp=$(mktemp -d /tmp/wendle-fix.XXXXXX)
chmod 755 "$tmp"
user=wfix$$
while id "$user" >/dev/null 2>&1; do user=wfix$$x$RANDOM; done
home=$tmp/home
rule=/etc/sudoers.d/wendle-fix-test-$user
links=/usr/local/lib/tcltk
links_existed=0
[[ -d $links ]] && links_existed=1
made_user=0

cleanup() {
  local index
  # The link is the package index naming this test's repository.
  for index in "$links"/wendle-teapot-*/pkgIndex.tcl; do
    if [[ -f $index ]] && grep -Fxq "# repository $home/.wendle/teapot" "$index"; then
      rm -rf "$(dirname "$index")"
    fi
  done
  if ((!links_existed)); then rmdir "$links" 2>/dev/null || true; fi
  rm -f "$rule"
  if ((made_user)); then userdel "$user" || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
useradd -d "$home" -m -s /bin/bash "$user"
made_user=1

# Runs a command as the user, in its home or the given directory, with a
# login-like environment and the installed wendle on the PATH.
as_user() {
  local dir=$home
  if [[ $1 == -C ]]; then dir=$2; shift 2; fi
  (cd "$dir" && runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH="$tmp/prefix/bin:/usr/local/bin:/usr/bin:/bin" TEACUP_REMOTE="$tmp/remote" "$@")
}
status=0
expect_in() {
  local what=$1 want=$2 got=$3
  if [[ $got != *"$want"* ]]; then
    printf '%s: expected "%s" in:\n%s\n' "$what" "$want" "$got"
    status=1
  fi
}

# A public repository with a package that no Tcl installation has, so that
# only the local repository can give it to the plain tclsh.
mkdir -p "$tmp/probe/lib" "$tmp/pkgs"
printf 'Package wendlefixprobe 1.0\nMeta platform tcl\n' >"$tmp/probe/lib/teapot.txt"
printf 'package ifneeded wendlefixprobe 1.0 [list source [file join $dir probe.tcl]]\n' >"$tmp/probe/lib/pkgIndex.tcl"
printf 'package provide wendlefixprobe 1.0\nproc wendlefixprobe {} { return probed }\n' >"$tmp/probe/lib/probe.tcl"
helpers=$tmp/prefix/libexec/wendle
"$helpers/teapot-pkg" generate -t zip -o "$tmp/pkgs" "$tmp/probe/lib" >/dev/null
TEACUP_HOME=$tmp/root-teacup "$helpers/teacup" create "$tmp/remote" >/dev/null
TEACUP_HOME=$tmp/root-teacup "$helpers/teacup" add "$tmp/remote" "$tmp"/pkgs/package-wendlefixprobe-1.0-tcl.zip >/dev/null
chmod -R a+rX "$tmp/remote"

out=$(as_user wendle teapot fix) || true
script=$home/.wendle/fixteapot
expect_in "wendle teapot fix" "The script is here:
    $script" "$out"
[[ -f $script ]] || { echo "no script at $script"; exit 1; }

bash=$(realpath "$(command -v bash)")
echo "$user ALL=(root) NOPASSWD: $bash $script" >"$rule"
chmod 0440 "$rule"
visudo -cqf "$rule"
out=$(as_user sudo -n "$bash" "$script" 2>&1) || { printf 'the fix script failed:\n%s\n' "$out"; exit 1; }

# Everything the script touched for the user belongs to the user again.
owned=$(find "$home" ! -user "$user" -print)
[[ -z $owned ]] || { printf 'left owned by another user:\n%s\n' "$owned"; status=1; }

out=$(as_user wendle teapot) || true
expect_in "wendle teapot" "    Location:  $home/.wendle/teapot
    Writable?  Yes
    Linked?    Yes" "$out"
expect_in "wendle teapot" "Everything appears to be OK." "$out"
expect_in "wendle teapot fix, again" "Everything appears to be OK already." "$(as_user wendle teapot fix || true)"

project=$home/probeproj
as_user mkdir "$project"
as_user sh -c "printf '%s\n' 'project probeproj 1.0 \"Uses the probe\"' 'require wendlefixprobe 1.0' >$project/project.wendle"
out=$(as_user -C "$project" wendle deps update) || { printf 'wendle deps update failed:\n%s\n' "$out"; exit 1; }
expect_in "wendle deps update" "Installing wendlefixprobe 1.0" "$out"
expect_in "wendle deps" "  wendlefixprobe 1.0           (OK)" "$(as_user -C "$project" wendle deps || true)"

as_user sh -c "printf '%s\n' 'package require wendlefixprobe' 'puts [wendlefixprobe]' 'puts [package ifneeded wendlefixprobe 1.0]' >$home/plain.tcl"
out=$(as_user tclsh "$home/plain.tcl" 2>&1) || true
expect_in "a plain tclsh" "probed" "$out"
expect_in "a plain tclsh" "$home/.wendle/teapot/package/" "$out"
exit $status
