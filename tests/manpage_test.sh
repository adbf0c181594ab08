#!/usr/bin/env bash
# The manual page renders with man without a warning, and holds every tool
# that `wendle help` lists: its usage line, its description and every line of
# its help text as `wendle help <tool>` prints it.
set -euo pipefail
wendle=$(realpath "$1") page=$(realpath "$2")
if ! command -v man >/dev/null; then echo "man is not installed: skipped"; exit 77; fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp WENDLE_APP_DATA=$tmp/appdata
cd "$tmp"

LC_ALL=C MANWIDTH=200 MANPAGER=cat PAGER=cat man --warnings -l "$page" >rendered 2>warnings
if [[ -s warnings ]]; then echo "man warns:"; cat warnings; exit 1; fi
# Each rendered line without its indentation, for whole-line matches.
col -bx <rendered | sed -e 's/^ *//' -e 's/ *$//' >lines

status=0
missing() { echo "$1: not in the page: \"$2\""; status=1; }
tools=0
while read -r name dash description; do
  [[ $dash == - ]] || continue
  tools=$((tools + 1))
  grep -Fxq -- "$description" lines || missing "$name" "$description"
  [[ $name == help ]] && continue  # its topic is the list itself
  while IFS= read -r line; do
    line=$(sed -e 's/^ *//' -e 's/ *$//' <<<"$line")
    [[ -z $line || $line == ---------* ]] && continue
    grep -Fxq -- "$line" lines || missing "$name" "$line"
  done < <("$wendle" help "$name")
done < <("$wendle" help)
if ((tools < 17)); then echo "only $tools tools read from wendle help"; exit 1; fi
grep -q '^WENDLE(1)' lines || { echo "no WENDLE(1) header:"; head -3 lines; exit 1; }
exit $status
