# The peer of the benchmark: the same two-pass expansion of a document with
# tcllib's textutil::expander, every macro evaluated in a safe child
# interpreter that defines the HTML and document macros as procedures.
#
#   tclsh peer_expand.tcl <infile> <outfile>

package require textutil::expander

lassign $argv infile outfile
set f [open $infile]
set text [read $f]
close $f

interp create -safe child
::textutil::expander exp
exp setbrackets < >
exp errmode fail
exp evalcmd {child eval}
child alias expand exp expand
child alias macro exp

child eval {
    set pass 1
    set ids {}
    set toc 0
    foreach tag {b i code tt pre em strong} {
        proc $tag {args} [string map [list %t $tag] {
            if {[llength $args] == 0} { return "<%t>" }
            return "<%t>$args</%t>"
        }]
        proc /$tag {} "return </$tag>"
    }
    foreach tag {p ul ol li} {
        proc $tag {} "return <$tag>"
        proc /$tag {} "return </$tag>"
    }
    proc br {} { return "<br>" }
    proc lb {} { return "&lt;" }
    proc rb {} { return "&gt;" }
    proc link {url {text ""}} {
        if {$text eq ""} { set text $url }
        return "<a href=\"$url\">$text</a>"
    }
    proc listing {} { macro cpush listing; return }
    proc /listing {} {
        set text [string trim [macro cpop listing]]
        set lines {}
        set num 0
        foreach line [split $text \n] {
            lappend lines "<span class=\"linenum\">[format %04d [incr num]]</span> $line"
        }
        return "<pre class=\"listing\">\n[join $lines \n]\n</pre>\n"
    }
    proc document {title} {
        if {$::pass == 1} return
        return "<html><head><title>[expand $title]</title></head><body>\n<h1>[expand $title]</h1>\n"
    }
    proc /document {} {
        if {$::pass == 1} return
        set ts [clock format [clock seconds] -format "%a %b %d %H:%M:%S %Z %Y"]
        return "<hr>\n<span>\n<i>Generated on $ts</i>\n</span>\n</body>\n</html>\n"
    }
    proc section {id title} {
        if {$::pass == 1} {
            lappend ::ids $id
            set ::title($id) $title
            set ::level($id) [expr {[llength [split $id .]] - 1}]
            return
        }
        set tag [expr {$::level($id) == 0 ? "h2" : "h3"}]
        set href [expr {$::toc ? { href="#_toc"} : ""}]
        return "<$tag><a name=\"$id\"$href>$::number($id) [expand $::title($id)]</a></$tag>\n"
    }
    proc contents {} {
        if {$::pass == 1} { set ::toc 1; return }
        set out "<h2><a name=\"_toc\">Table of Contents</a></h2>\n\n"
        foreach id $::ids {
            append out "<span class=\"indent$::level($id)\"><a href=\"#$id\">$::number($id) $::title($id)</a></span><br>\n"
        }
        return "$out<p>"
    }
    proc xref {ref {text ""}} {
        if {$::pass == 1} return
        if {$text eq ""} { set text $::linktext($ref) }
        return "<a href=\"#$ref\">$text</a>"
    }
    proc number {} {
        set nums {0}
        set plevel 0
        foreach id $::ids {
            set level $::level($id)
            if {$level > $plevel} {
                lappend nums 0
            } elseif {$level < $plevel} {
                set nums [lrange $nums 0 $level]
            }
            lset nums $level [expr {[lindex $nums $level] + 1}]
            set ::linktext($id) [join $nums .]
            set ::number($id) $::linktext($id)
            if {$level == 0} { append ::number($id) . }
            set plevel $level
        }
    }
}

exp expand $text
child eval {number; set pass 2}
set out [exp expand $text]
set f [open $outfile w]
puts -nonewline $f $out
close $f
