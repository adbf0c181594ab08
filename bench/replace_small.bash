# Shared by replace_small.sh and replace_small_cpu.sh: 20,000 files of 440
# bytes in 20 directories, each holding the target text, and the two command
# lines as a user would type them (find | xargs), both keeping backups.
# replace_small_tree <work>: makes <work>/pristine, <work>/files, and the
# scripts <work>/sed.sh and <work>/wendle.sh; restore_small <work> puts the
# files back as they were.
replace_small_tree() {
  local work=$1 wendle=$2
  mkdir -p "$work/pristine" "$work/files"
  python3 - "$work/pristine" <<'PY'
import os, sys
line = "proc Fred_helper {args} { return [list Fred said $args] } ;# padding\n"
body = (line * (440 // len(line) + 1))[:440]
for d in range(20):
    os.makedirs(os.path.join(sys.argv[1], f"dir{d:02d}"))
    for i in range(1000):
        with open(os.path.join(sys.argv[1], f"dir{d:02d}", f"file{i:04d}.tcl"), "w") as f:
            f.write(body)
PY
  printf 'cd %q && find . -name "*.tcl" -print0 | sort -z | xargs -0 sed -i~ s/Fred/George/g\n' \
    "$work/files" > "$work/sed.sh"
  printf 'cd %q && find . -name "*.tcl" -print0 | sort -z | xargs -0 %q replace Fred George >/dev/null\n' \
    "$work/files" "$wendle" > "$work/wendle.sh"
}
restore_small() { find "$1/files" -mindepth 1 -delete; cp -r "$1/pristine/." "$1/files/"; }
