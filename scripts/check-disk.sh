#!/usr/bin/env bash
# Every module reaches the file system through Disk (support/disk.h), so that
# a test can run it on a disk in memory and fail any step.  This finds what
# goes around it in src/: the system's calls on paths (stat, open, opendir,
# realpath, access, unlink, ...), the std::filesystem functions that look at
# the disk (not mere path arithmetic), C++ file streams, and Tcl's file, glob
# and open commands or file-system functions called by wendle itself.  The
# disk itself (support/disk.cc), the basekit runtime (runtime/, a program of
# its own with no Disk) and tests are not looked at; a few calls that must
# stay are allowed below, each with its reason.  Comments are skipped.
# Prints every call found and fails if any.
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src"

# The calls each file may make, and why.
declare -A allowed=(
  # The signal handler removes the run's temporaries and walks its children
  # with async-signal-safe calls only.
  [support/temps.cc]="open openat unlink unlinkat rmdir"
  # The watchdog reads the process's own size from /proc in a signal handler.
  [support/smartinterp.cc]="open"
  # A program is looked for on PATH before it is started.
  [support/process.cc]="access"
  # The zip filesystem is one of Tcl's filesystems, and maps the kit it
  # mounts from a descriptor of its own.
  [archive/zipfs.cc]="realpath open fstat access Tcl_FS*"
  # The writer looks at the descriptor it is given.
  [archive/zip_writer.cc]="fstat"
  # Tcl's own glob: the answer the disk's glob is tested against.
  [support/tcl.cc]="glob"
  # The kit's start-up script runs in the kit's own interpreter, the package
  # index of a test run in the tests' interpreters.
  [tclapp/kit_header.cc]="tcl"
  [delivery/tester.cc]="tcl"
)

posix='stat|lstat|fstat|fstatat|statx|open|openat|creat|opendir|fdopendir|readdir|scandir|realpath|access|faccessat'
posix+='|fopen|freopen|unlink|unlinkat|rename|renameat|renameat2|mkdir|mkdirat|rmdir|chmod|fchmod|fchmodat'
posix+='|chown|lchown|readlink|readlinkat|link|linkat|symlink|symlinkat|utime|utimes|utimensat|truncate|mkstemp'
posix+='|mkdtemp|getcwd|chdir|nftw|ftw'
filesystem='exists|is_regular_file|is_directory|is_symlink|is_empty|is_other|is_fifo|is_socket|is_block_file'
filesystem+='|is_character_file|status|symlink_status|file_size|last_write_time|canonical|weakly_canonical'
filesystem+='|relative|proximate|current_path|create_directory|create_directories|remove|remove_all|rename|copy'
filesystem+='|copy_file|copy_symlink|read_symlink|permissions|equivalent|create_symlink|create_directory_symlink'
filesystem+='|create_hard_link|hard_link_count|resize_file|space|temp_directory_path|directory_iterator'
filesystem+='|recursive_directory_iterator'
tcl_file='exists|isfile|isdirectory|stat|lstat|delete|copy|rename|mkdir|readlink|mtime|atime|size|type|attributes'
tcl_file+='|link|readable|writable|executable|owned|normalize|channels'

status=0
report() {  # file line call text
  local call
  for call in ${allowed[$1]:-}; do
    # shellcheck disable=SC2053  # the allowed call may be a pattern
    [[ $3 == $call ]] && return
  done
  echo "src/$1:$2: $3 goes around the disk; use Disk (support/disk.h): ${4#"${4%%[![:space:]]*}"}"
  status=1
}

# The lines that may hold such a call, looked at closely below.
broad="(^|[^A-Za-z0-9_])($posix)[[:space:]]*\\(|(fs|std::filesystem)::|fstream|Tcl_(FS|OpenFileChannel|EvalFile)"
broad+='|\{"(file|glob|open|source|cd|pwd|load)"|\[(file|glob|open|source|cd|load)[[:space:]]'
broad+='|^[[:space:]]*"(glob|open|source|cd|load)[[:space:]]'
while IFS= read -r match; do
  file=${match%%:*}
  match=${match#*:}
  n=${match%%:*}
  text=${match#*:}
  [[ $file == support/disk.cc || $file == runtime/* || $file == *_test.cc ]] && continue
  code=${text%%//*}
  while [[ $code == *'/*'*'*/'* ]]; do code="${code%%/\**}${code#*\*/}"; done
  [[ $code =~ ^[[:space:]]*(/\*|\*) ]] && continue  # in a block comment
  rest=$code
  # A system call on a path: the bare name, or :: or std:: before it, never
  # a member (.open, ->Stat) nor part of a longer name.
  while [[ $rest =~ (^|[^A-Za-z0-9_.:>]|[^A-Za-z0-9_]::|std::)($posix)[[:space:]]*\((.*)$ ]]; do
    report "$file" "$n" "${BASH_REMATCH[2]}" "$text"
    rest=${BASH_REMATCH[3]}
  done
  rest=$code
  while [[ $rest =~ (fs|std::filesystem)::($filesystem)([^A-Za-z0-9_].*)$ ]]; do
    report "$file" "$n" "${BASH_REMATCH[2]}" "$text"
    rest=${BASH_REMATCH[3]}
  done
  if [[ $code =~ (^|[^A-Za-z0-9_])(std::)?(i|o)?fstream([^A-Za-z0-9_]|$) ]]; then
    report "$file" "$n" "${BASH_REMATCH[3]}fstream" "$text"
  fi
  if [[ $code =~ (Tcl_FS[A-Za-z]+|Tcl_OpenFileChannel|Tcl_EvalFile)[[:space:]]*\( ]]; then
    case ${BASH_REMATCH[1]} in
      Tcl_FSJoinPath | Tcl_FSSplitPath | Tcl_FSGetPathType | Tcl_FSJoinToPath) ;;
      *) report "$file" "$n" "${BASH_REMATCH[1]}" "$text" ;;
    esac
  fi
  # Tcl commands that reach the disk, asked by wendle: as the words of an
  # invocation (Invoke(interp, {"file", "exists", ...})) or in a script's text.
  if [[ $code =~ Invoke\([^{]*\{\"(glob|open|source|cd|pwd|load)\"[,}] ||
        $code =~ Invoke\([^{]*\{\"file\",[[:space:]]*\"($tcl_file)\" ]]; then
    report "$file" "$n" "${BASH_REMATCH[1]}" "$text"
  elif [[ $code =~ (\[|^[[:space:]]*\")(glob|open|source|cd|load)[[:space:]] ||
          $code =~ \[file[[:space:]]+($tcl_file)[[:space:]] ]]; then
    report "$file" "$n" "tcl" "$text"
  fi
done < <(grep -rnE "$broad" --include='*.cc' --include='*.h' . | sed 's#^\./##' | sort -t: -k1,1 -k2,2n)

if (( status == 0 )); then echo "disk: every access goes through Disk"; fi
exit $status
