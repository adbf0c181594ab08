# Writes a wendledoc document of about the given size in megabytes:
# sections and subsections with paragraphs of plain HTML, style macros,
# links, cross-references and listings.
#
#   tclsh gen_doc.tcl <megabytes> <outfile>

lassign $argv megabytes outfile
set target [expr {int($megabytes * 1024 * 1024)}]
expr {srand(42)}

set words {build package library macro section project tree index page
    version require provide interpreter command option value list file}

proc sentence {} {
    global words
    set out {}
    for {set i 0} {$i < 12} {incr i} {
        lappend out [lindex $words [expr {int(rand() * [llength $words])}]]
    }
    return [join $out " "]
}

set chunks [list "<document \"Benchmark Guide\">\n\n<contents>\n\n"]
set size 0
set n 0
while {$size < $target} {
    incr n
    set see [expr {1 + int(rand() * $n)}]
    set block "<section s$n \"Section $n: <i>[lindex $words [expr {$n % [llength $words]}]]</i>\">\n\n"
    append block "<p>[sentence] <b [sentence]> and <i>[sentence]</i>, see <xref s$see>.</p>\n\n"
    append block "<p>A <link http://example.com/page$n.html \"page $n\"> with <code set x $n> and\n"
    append block "<tt>[sentence]</tt>; a plain &lt;tag&gt; is written <lb>tag<rb>.</p>\n\n"
    append block "<section s$n.a \"Details of $n\">\n\n"
    append block "<listing>\nproc step$n {x} {\n    return \[expr {\$x + $n}\]\n}\n</listing>\n\n"
    append block "<p>[sentence] <em>[sentence]</em> <xref s$n.a>.</p>\n\n"
    lappend chunks $block
    incr size [string length $block]
}
lappend chunks "</document>\n"
set f [open $outfile w]
puts -nonewline $f [join $chunks ""]
close $f
