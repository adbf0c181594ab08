#!/usr/bin/env bash
# Formats generated documents of about 1 MB and 10 MB with "wendle docs",
# and the 1 MB one with the peer, tcllib's textutil::expander in tclsh with a
# safe child interpreter (the peer's time grows with the square of the size,
# so it runs on the small document only).  Reports the times, the speed-up
# over the peer, the growth from 1 MB to 10 MB and the peak memory over that
# of formatting an empty document.
#
#   bench/docs_bench.sh [path/to/wendle]
#
# Needs hyperfine, tclsh, tcllib and /usr/bin/time.  Targets: at least 100x
# faster than the peer on 1 MB; 10 MB within 11x the 1 MB time; peak memory
# at most 5x the document size.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wendle=$(realpath "${1:-build/wendle}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/docs"
echo 'project bench 1.0 "Benchmark project"' > "$work/project.wendle"
tclsh "$here/gen_doc.tcl" 1 "$work/docs/doc1.wendledoc"
tclsh "$here/gen_doc.tcl" 10 "$work/docs/doc10.wendledoc"
printf '<document Empty>\n</document>\n' > "$work/docs/empty.wendledoc"
cd "$work"

hyperfine -N -w 2 -r 10 --export-json ours.json \
  "$wendle docs docs/empty.wendledoc" \
  "$wendle docs docs/doc1.wendledoc" \
  "$wendle docs docs/doc10.wendledoc"
hyperfine -N -r 3 --export-json peer.json \
  "tclsh $here/peer_expand.tcl docs/doc1.wendledoc peer1.html"

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
mem_empty=$(peak "$wendle" docs docs/empty.wendledoc)
mem1=$(peak "$wendle" docs docs/doc1.wendledoc)
mem10=$(peak "$wendle" docs docs/doc10.wendledoc)

cat > report.tcl <<'TCL'
package require json
lassign $argv mem_empty mem1 mem10 size1 size10
proc means {file} {
    set f [open $file]
    set results [dict get [json::json2dict [read $f]] results]
    close $f
    lmap r $results {dict get $r mean}
}
lassign [means ours.json] t_empty t1 t10
lassign [means peer.json] t_peer
puts ""
puts [format "wendle docs, empty document:  %8.1f ms" [expr {$t_empty * 1000}]]
puts [format "wendle docs, 1 MB document:   %8.1f ms" [expr {$t1 * 1000}]]
puts [format "wendle docs, 10 MB document:  %8.1f ms" [expr {$t10 * 1000}]]
puts [format "peer, 1 MB document:          %8.1f ms" [expr {$t_peer * 1000}]]
puts [format "speed-up over the peer, 1 MB:        %6.1fx (whole run)" [expr {$t_peer / $t1}]]
puts [format "                                     %6.1fx (formatting alone)" \
    [expr {$t_peer / ($t1 - $t_empty)}]]
puts [format "growth 1 MB -> 10 MB:                %6.2fx" [expr {$t10 / $t1}]]
foreach {label mem size} [list 1 $mem1 $size1 10 $mem10 $size10] {
    puts [format "peak memory, %2s MB: %7d KB, %6d KB over the empty run, %4.2fx the document" \
        $label $mem [expr {$mem - $mem_empty}] [expr {($mem - $mem_empty) * 1024.0 / $size}]]
}
TCL
tclsh report.tcl "$mem_empty" "$mem1" "$mem10" \
  "$(stat -c %s docs/doc1.wendledoc)" "$(stat -c %s docs/doc10.wendledoc)"
