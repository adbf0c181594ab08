#!/usr/bin/env bash
# The completion function, sourced into a bash subshell with COMP_WORDS and
# COMP_CWORD set as bash sets them, offers the tools and help topics of
# `wendle help` everywhere, and inside a project the names it declares; and
# bash-completion's loader finds the installed script.
set -euo pipefail
wendle=$(realpath "$1") script=$(realpath "$2") build=$(realpath "$3")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp WENDLE_APP_DATA=$tmp/appdata
mkdir -p "$tmp/bin" "$tmp/outside"
ln -s "$wendle" "$tmp/bin/wendle"
export PATH=$tmp/bin:$PATH

# The words offered for a command line whose last word is being completed,
# sorted, on one line.
offered() {
  (
    # As in an interactive shell, where none of these is set.
    set +euo pipefail
    source "$script"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _wendle wendle "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
  )
}

status=0
expect() {
  local where=$1 want=$2 got
  shift 2
  got=$(cd "$where" && offered "$@")
  if [[ $got != "$want" ]]; then
    echo "in $where, wendle ${*:2}: expected \"$want\", got \"$got\""
    status=1
  fi
}

tools=$(wendle help | awk '$2 == "-" { print $1 }' | sort | xargs)
[[ $(wc -w <<<"$tools") -ge 17 ]] || { echo "wendle help lists no tools: $tools"; exit 1; }

# A project with two applications, two libraries, a required package, a
# distribution set and two test targets, one with a module test file.
project=$tmp/proj
mkdir -p "$project/sub" "$project/test/alpha" "$project/test/beta" "$project/test/.hidden"
cat >"$project/project.wendle" <<'PROJECT'
project proj 1.0 "A project for completion"
app proj -exetype exe
app projgui -gui
provide projlib
provide projutil
require Tcl 8.6
require json 1.2
dist install-%platform {
    %apps
}
PROJECT
touch "$project/test/alpha/all_tests.test" "$project/test/alpha/parse.test" "$project/test/notatarget"

for where in "$tmp/outside" "$project/sub"; do
  expect "$where" "$tools" wendle ""
  expect "$where" "$tools" wendle -verbose ""
  expect "$where" "$tools" wendle help ""
  expect "$where" "teapot test" wendle help te
  expect "$where" "-verbose" wendle -v
  expect "$where" "--help --version" wendle --
  expect "$where" "teapot test" wendle --help te
  expect "$where" "teapot test" wendle -verbose -h te
  expect "$where" "" wendle --version ""
  expect "$where" "fix list" wendle teapot ""
  expect "$where" "update" wendle deps u
  expect "$where" "lib libapp" wendle build li
done
for where in "$tmp/outside"; do
  expect "$where" "" wendle dist ""
  expect "$where" "" wendle install app ""
  expect "$where" "" wendle test ""
done
expect "$project/sub" "proj projgui" wendle install app ""
expect "$project/sub" "projgui" wendle install app projg
expect "$project/sub" "projlib projutil" wendle install lib ""
expect "$project/sub" "projlib projutil" wendle -verbose build lib projlib ""
expect "$project/sub" "proj projgui" wendle build app ""
expect "$project/sub" "install-%platform" wendle dist ""
expect "$project/sub" "" wendle dist install-%platform ""
expect "$project/sub" "json" wendle deps update ""
expect "$project/sub" "json" wendle deps refresh j
expect "$project/sub" "alpha beta" wendle test ""
expect "$project/sub" "parse" wendle test alpha ""
expect "$project/sub" "" wendle test beta ""

loader=/usr/share/bash-completion/bash_completion
if [[ -f $loader ]]; then
  cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
  spec=$(set +euo pipefail; source "$loader"; XDG_DATA_DIRS=$tmp/prefix/share __load_completion wendle; complete -p wendle 2>&1)
  if [[ $spec != "complete -o bashdefault -o default -F _wendle wendle" ]]; then
    echo "bash-completion does not load the installed script: $spec"
    status=1
  fi
else
  echo "bash-completion is not installed: its loader not tried"
fi
exit $status
