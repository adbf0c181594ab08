#include "tclapp/kit_header.h"

namespace wendle::tclapp {

// The start-up script of a starkit.  Under our basekit it mounts the kit
// with ::wendle::mount.  Under another tclsh it reads the archive itself,
// with the same checks and the same messages as our runtime's reader
// (archive/zip_reader.cc), so that every runner takes the same archives
// and refuses the others with the same line: the central directory first,
// then every member, inflated in pieces of 64 KiB and never more than one
// byte past its declared size, against its size and CRC.  It then mounts
// the kit with tcl-vfs's vfs::zip where that is installed and the archive
// needs no zip64, else unpacks it once into a per-user cache directory
// named by the kit's checksums.  The cache directory is written under a
// temporary name, removed when anything fails (and on a SIGINT or SIGTERM,
// where TclX is there to catch it), and renamed into place, so
// it is never seen half-written and holds no more than the members'
// declared sizes; later starts reuse it while each file is there with its
// size.  Its files are read-only, as they are in the kit.  The script must
// hold no ^Z: that character ends the script for Tcl, and the zip follows it.
const char* const kKitReader = R"TCL(namespace eval ::wendlekit {
    proc Fail {kit message} {
        fconfigure stderr -encoding utf-8
        puts stderr "$kit: $message"
        exit 1
    }
    # A name between double quotes as our runtime's messages show it: on
    # one line, and where its stored bytes are not UTF-8, those as \xHH.
    proc Q {name {utf8 1}} {
        set out "\""
        foreach c [split $name ""] {
            scan $c %c n
            if {$n < 0x20 || $n == 0x7f || (!$utf8 && $n >= 0x80)} {
                append out [format \\x%02x $n]
            } else {
                append out $c
            }
        }
        return "$out\""
    }
    proc Corrupt {what} { error "corrupt zip archive: $what" }
    # True when [at, at+len) lies inside [0, limit).
    proc Inside {at len limit} { expr {$at <= $limit && $len <= $limit - $at} }
    # A name must be UTF-8 that gives one path, inside the directory it is
    # unpacked at.  `bytes` is the name as stored.
    proc CheckName {bytes name} {
        if {$bytes eq ""} { Corrupt "a member has an empty name" }
        if {[encoding convertto utf-8 $name] ne $bytes || [regexp {\xed[\xa0-\xbf]} $bytes]} {
            error "unsafe member name [Q $bytes 0] in zip archive: it is not UTF-8"
        }
        set bad "unsafe member name [Q $name] in zip archive:"
        if {[string first "\0" $name] >= 0} { error "$bad it holds a NUL character" }
        if {[string first "\\" $name] >= 0} { error "$bad it holds a backslash" }
        if {[string index $name 0] eq "/"} { error "$bad it is absolute" }
        set parts [split $name /]
        if {[llength $parts] > 1 && [lindex $parts end] eq ""} { set parts [lrange $parts 0 end-1] }
        foreach part $parts {
            if {$part eq ".."} { error "$bad it holds a \"..\" component" }
            if {$part eq "" || $part eq "."} { error "$bad it holds an empty or \".\" component" }
        }
    }
    # Records a name in the dictionary `namesVar` (file, implied or dir),
    # refusing one given twice or as both a file and a directory.
    proc Claim {namesVar name} {
        upvar 1 $namesVar names
        set isdir [expr {[string index $name end] eq "/"}]
        set key [expr {$isdir ? [string range $name 0 end-1] : $name}]
        set prefix ""
        foreach part [lrange [split $key /] 0 end-1] {
            set prefix [expr {$prefix eq "" ? $part : "$prefix/$part"}]
            if {![dict exists $names $prefix]} {
                dict set names $prefix implied
            } elseif {[dict get $names $prefix] eq "file"} {
                Corrupt "[Q $prefix] is both a file and a directory"
            }
        }
        if {![dict exists $names $key]} {
            dict set names $key [expr {$isdir ? "dir" : "file"}]
            return
        }
        set seen [dict get $names $key]
        if {($seen eq "file") != !$isdir} { Corrupt "[Q $key] is both a file and a directory" }
        if {$seen eq "implied"} {
            dict set names $key dir
            return
        }
        Corrupt "[Q $name] is in it twice"
    }
    # The members of the zip at the end of the bytes `all`, and whether it
    # needs zip64: {name method crc csize usize data mode local} each, where
    # data and local are the offsets of its bytes and its local header.
    proc Members {all} {
        set size [string length $all]
        set none "not a zip archive: no end of central directory record"
        if {$size < 22} { error $none }
        set lowest [expr {$size > 22 + 0xffff ? $size - 22 - 0xffff : 0}]
        set tail [string range $all $lowest end]
        set last [expr {$size - 22 - $lowest}]
        set end -1
        while {$last >= 0 && [set at [string last "PK\5\6" $tail [expr {$last + 3}]]] >= 0} {
            binary scan $tail @[expr {$at + 20}]su clen
            if {$lowest + $at + 22 + $clen <= $size} {
                set end [expr {$lowest + $at}]
                break
            }
            set last [expr {$at - 1}]
        }
        if {$end < 0} { error $none }
        set several "zip archives that span several disks are not supported"
        binary scan $all @[expr {$end + 4}]susux2suiuiu disk cddisk count cdsize cdoffset
        if {$disk != 0 || $cddisk != 0} { error $several }
        set cdend $end
        set zip64 0
        if {$end >= 20 && [string range $all [expr {$end - 20}] [expr {$end - 17}]] eq "PK\6\7"} {
            set loc [expr {$end - 20}]
            binary scan $all @[expr {$loc + 4}]iuwuiu ldisk rec ndisks
            if {$ldisk != 0 || $ndisks > 1} { error $several }
            if {![Inside $rec 56 $loc] || [string range $all $rec [expr {$rec + 3}]] ne "PK\6\6"} {
                if {$loc < 56} { Corrupt "the zip64 end of central directory record is missing" }
                set rec [expr {$loc - 56}]
                if {[string range $all $rec [expr {$rec + 3}]] ne "PK\6\6"} {
                    Corrupt "the zip64 end of central directory record is missing"
                }
            }
            binary scan $all @[expr {$rec + 16}]iuiux8wuwuwu d1 d2 count cdsize cdoffset
            if {$d1 != 0 || $d2 != 0} { error $several }
            set cdend $rec
            set zip64 1
        } elseif {$count == 0xffff || $cdsize == 0xffffffff || $cdoffset == 0xffffffff} {
            Corrupt "the zip64 end of central directory locator is missing"
        }
        if {$cdsize > $cdend} { error "truncated zip archive: the central directory does not fit in the file" }
        set cdstart [expr {$cdend - $cdsize}]
        if {$cdoffset > $cdstart} { error "truncated zip archive: the central directory lies outside the file" }
        set delta [expr {$cdstart - $cdoffset}]
        if {$count > $cdsize / 46} { Corrupt "the central directory is too small for its entries" }
        set members {}
        set names {}
        set at $cdstart
        for {set i 1} {$i <= $count} {incr i} {
            if {![Inside $at 46 $cdend] || [string range $all $at [expr {$at + 3}]] ne "PK\1\2"} {
                Corrupt "central directory entry $i is damaged"
            }
            binary scan $all @${at}x4sux2susux4iuiuiusususux4iuiu \
                madeby flags method crc csize usize nlen xlen clen attr offset
            set total [expr {46 + $nlen + $xlen + $clen}]
            if {![Inside $at $total $cdend]} { Corrupt "central directory entry $i is truncated" }
            set bytes [string range $all [expr {$at + 46}] [expr {$at + 45 + $nlen}]]
            set name [encoding convertfrom utf-8 $bytes]
            CheckName $bytes $name
            set extra [string range $all [expr {$at + 46 + $nlen}] [expr {$at + 45 + $nlen + $xlen}]]
            set wide {}
            foreach var {usize csize offset} {
                if {[set $var] == 0xffffffff} { lappend wide $var }
            }
            set x 0
            while {$x + 4 <= $xlen} {
                binary scan $extra @${x}susu id len
                incr x 4
                if {![Inside $x $len $xlen]} { Corrupt "an extra field of [Q $name] is truncated" }
                if {$id == 1} {
                    set q $x
                    foreach var $wide {
                        if {$q + 8 > $len + $x} { Corrupt "the zip64 field of [Q $name] is too short" }
                        binary scan $extra @${q}wu $var
                        incr q 8
                    }
                    set wide {}
                }
                incr x $len
            }
            if {[llength $wide]} { Corrupt "the zip64 field of [Q $name] is missing" }
            if {$flags & 1} { error "encrypted zip members are not supported: [Q $name]" }
            set local [expr {$offset + $delta}]
            if {![Inside $local 30 $cdstart]} { Corrupt "the data of [Q $name] lies outside the archive" }
            binary scan $all @${local}a4x22susu sig lnlen lxlen
            if {$sig ne "PK\3\4"} { Corrupt "the local header of [Q $name] is damaged" }
            set data [expr {$local + 30 + $lnlen + $lxlen}]
            if {![Inside $data $csize $cdstart]} { Corrupt "the data of [Q $name] is truncated" }
            if {$method != 0 && $method != 8} { error "unsupported compression method $method for [Q $name]" }
            if {$method == 0 && $usize != $csize} { Corrupt "the stored member [Q $name] has two sizes" }
            if {$method == 8 && $usize / 1100 > $csize + 1} { Corrupt "the size of [Q $name] is impossible" }
            Claim names $name
            set mode [expr {($madeby >> 8) == 3 ? ($attr >> 16) & 0777 : 0}]
            lappend members [list $name $method $crc $csize $usize $data $mode $local]
            incr at $total
        }
        if {$at != $cdend} {
            Corrupt "the central directory does not hold the $count entries that its end record counts"
        }
        # Each member's header and data have bytes of their own.
        set prev {}
        foreach m [lsort -integer -index 7 $members] {
            if {[llength $prev] && [lindex $prev 5] + [lindex $prev 3] > [lindex $m 7]} {
                Corrupt "the data of [Q [lindex $prev 0]] and [Q [lindex $m 0]] overlap"
            }
            set prev $m
        }
        return [list $members $zip64]
    }
    # Reads member m of the bytes `all` in pieces, checking it against its
    # declared size and CRC, and writes it to the channel out unless that
    # is empty.
    proc Read {all m out} {
        lassign $m name method crc csize usize data
        set sum 0
        if {$method == 0} {
            for {set at 0} {$at < $csize} {incr at 65536} {
                set to [expr {$at + 65536 < $csize ? $at + 65536 : $csize}]
                set piece [string range $all [expr {$data + $at}] [expr {$data + $to - 1}]]
                set sum [zlib crc32 $piece $sum]
                if {$out ne ""} { puts -nonewline $out $piece }
            }
        } else {
            set z [zlib stream inflate]
            try {
                $z put -finalize [string range $all $data [expr {$data + $csize - 1}]]
                set total 0
                while 1 {
                    set want [expr {$usize - $total < 65536 ? $usize - $total + 1 : 65536}]
                    if {[catch {$z get $want} piece]} { Corrupt "the data of [Q $name] does not inflate" }
                    set got [string length $piece]
                    incr total $got
                    if {$total > $usize} { Corrupt "the data of [Q $name] is longer than its declared size" }
                    if {$got} {
                        set sum [zlib crc32 $piece $sum]
                        if {$out ne ""} { puts -nonewline $out $piece }
                    }
                    if {[$z eof]} break
                    if {$got < $want} { Corrupt "the data of [Q $name] does not inflate" }
                }
            } finally {
                $z close
            }
            if {$total < $usize} { Corrupt "the data of [Q $name] is shorter than its declared size" }
        }
        if {$sum != $crc} { Corrupt "the CRC of [Q $name] does not match" }
    }
    # The cache directory of the kit whose bytes are `all`.
    proc CacheDir {all} {
        if {[info exists ::env(XDG_CACHE_HOME)] && [file pathtype $::env(XDG_CACHE_HOME)] eq "absolute"} {
            set cache [file join $::env(XDG_CACHE_HOME) wendle kits]
        } else {
            set cache [file join $::env(HOME) .cache wendle kits]
        }
        return [file join $cache [format %08x%08x-%x [zlib crc32 $all] [zlib adler32 $all] [string length $all]]]
    }
    # True when the unpacked directory holds every file with its size.  Its
    # files are read-only, but one changed or removed all the same must not
    # run: then the kit is unpacked again.
    proc Intact {dir members} {
        if {![file isdirectory $dir]} { return 0 }
        foreach m $members {
            lassign $m name method crc csize usize
            if {[string index $name end] eq "/"} continue
            if {![file isfile $dir/$name] || [file size $dir/$name] != $usize} { return 0 }
        }
        return 1
    }
    # Where TclX can catch them, a SIGINT or SIGTERM while the kit is
    # unpacked removes the directories named in temps and ends the start
    # with the shell's status for the signal; elsewhere the next start
    # sweeps what is left.  TclX is loaded in an interpreter of its own, so
    # the application finds no command it did not ask for, and a signal
    # ignored when we started stays ignored.  The trap runs in whichever
    # interpreter is busy when the signal comes.  Gives what Untrap takes.
    proc Trap {temps} {
        variable interrupted $temps
        set i [interp create]
        if {[catch {
            $i eval {package require Tclx}
            set saved [$i eval {signal get {SIGINT SIGTERM}}]
        }]} {
            interp delete $i
            return {}
        }
        $i alias ::wendlekit::Interrupted ::wendlekit::Interrupted
        foreach pair $saved {
            lassign $pair sig how
            if {[lindex $how 0] eq "ignore"} continue
            $i eval [list signal trap $sig {::wendlekit::Interrupted %S}]
        }
        return [list $i $saved]
    }
    proc Interrupted {sig} {
        variable interrupted
        foreach t $interrupted { catch {file delete -force $t} }
        exit [expr {$sig eq "SIGINT" ? 130 : 143}]
    }
    # Gives the signals back the handling they had before Trap.
    proc Untrap {trap} {
        if {$trap eq ""} return
        lassign $trap i saved
        $i eval [list signal set $saved]
        interp delete $i
    }
    # True when the process pid has ended: it is not there, or is a zombie,
    # which writes nothing more.
    proc Gone {pid} {
        if {![file exists /proc/$pid]} { return 1 }
        if {[catch {
            set f [open /proc/$pid/stat]
            try { set stat [read $f] } finally { close $f }
        }]} { return 0 }
        return [expr {[string index $stat [expr {[string last ")" $stat] + 2}]] eq "Z"}]
    }
    proc Unpack {all members dir} {
        set cache [file dirname $dir]
        file mkdir $cache
        # An unpacking killed half-way leaves its temporary directory: the
        # next start removes those whose process is gone.
        if {[file isdirectory /proc/self]} {
            # One of a live process stays, and so does a link, whatever it
            # points to.
            foreach stale [glob -nocomplain -directory $cache -tails -types d [file tail $dir].*.tmp] {
                set path [file join $cache $stale]
                if {[regexp {\.([0-9]+)\.tmp$} $stale -> owner] && [Gone $owner]
                        && ![catch {file type $path} type] && $type eq "directory"} {
                    catch {file delete -force $path}
                }
            }
        }
        set tmp $dir.[pid].tmp
        set old $dir.old.[pid].tmp
        set trap [Trap [list $tmp $old]]
        try {
            file delete -force $tmp
            file mkdir $tmp
            foreach m $members {
                lassign $m name method crc csize usize data mode
                set target $tmp/$name
                if {[string index $name end] eq "/"} {
                    Read $all $m ""
                    file mkdir $target
                    continue
                }
                file mkdir [file dirname $target]
                set out [open $target wb]
                try {
                    Read $all $m $out
                } finally {
                    close $out
                }
                file attributes $target -permissions [format 0%o [expr {0444 | ($mode & 0111)}]]
            }
            # Another start of the same kit may have been quicker, and may be
            # running from its directory: that one is left as it is.  A
            # damaged one is moved aside before it goes, never emptied in
            # place.  Tcl's rename moves a directory into one that exists.
            if {[Intact $dir $members]} {
                file delete -force $tmp
            } else {
                if {[file exists $dir]} {
                    if {![catch {file rename $dir $old}]} { catch {file delete -force $old} }
                }
                if {[catch {file rename $tmp $dir} message options]} {
                    # Made by another start between the look and the rename.
                    if {![Intact $dir $members]} { return -options $options $message }
                    file delete -force $tmp
                } else {
                    set inside [file join $dir [file tail $tmp]]
                    if {[file isdirectory $inside]} { file delete -force $inside }
                }
            }
        } on error {message options} {
            catch {file delete -force $tmp}
            return -options $options $message
        } finally {
            Untrap $trap
        }
        return $dir
    }
    proc Start {kit} {
        if {[llength [info commands ::wendle::mount]]} { return [::wendle::mount $kit] }
        set f [open $kit rb]
        try {
            set all [read $f]
        } finally {
            close $f
        }
        lassign [Members $all] members zip64
        if {!$zip64 && ![catch {package require vfs::zip}]} {
            foreach m $members { Read $all $m "" }
            if {![catch {vfs::zip::Mount $kit $kit}]} { return $kit }
        }
        # A cache directory is made only from bytes whose every member was
        # read and checked, and named by their checksums.
        set dir [CacheDir $all]
        if {[Intact $dir $members]} { return $dir }
        return [Unpack $all $members $dir]
    }
}
)TCL";

const char* const kKitStart = R"TCL(if {[catch {::wendlekit::Start [file normalize [info script]]} ::wendlekit::root]} {
    ::wendlekit::Fail [file normalize [info script]] $::wendlekit::root
}
lappend auto_path [file join $::wendlekit::root lib]
source [file join $::wendlekit::root main.tcl]
)TCL";

std::string KitScript() { return std::string(kKitReader) + kKitStart; }

std::string StarkitHeader() {
  return std::string("#!/bin/sh\n# \\\nexec tclsh \"$0\" ${1+\"$@\"}\n") + KitScript() + "\x1a";
}

}  // namespace wendle::tclapp
