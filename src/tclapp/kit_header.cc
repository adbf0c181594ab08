/*
 * Holds the Tcl start-up script of a kit as text and puts a shell preamble in front of it. In the
 * script, Start finds the kit's root by one of three routes: ::wendle::mount, vfs::zip or Unpack.
 * For the last two, Members first reads the directory into lists whose field order Unpack depends
 * on, so both must change together. An error on any route reaches the catch at the bottom, which
 * prints it and exits with status 1. Otherwise the root's lib directory joins auto_path and its
 * main.tcl is run.
 */
#include "tclapp/kit_header.h"

namespace wendle::tclapp {

// The start-up script of a starkit.  Under our basekit it mounts the kit
// with ::wendle::mount; under another tclsh it checks the archive's central
// directory itself (refusing damaged archives and names that would lead out
// of the kit), then mounts it with tcl-vfs's vfs::zip where that is
// installed and the archive needs no zip64, else unpacks it once into a
// per-user cache directory named by the kit's content checksums.  A cache
// directory is written under a temporary name and renamed into place, so
// it is never seen half-written; later starts reuse it while each file is
// there with its size.  Its files are read-only, as they are in the kit.
// It must hold no ^Z: that character ends the script for Tcl, and the zip
// follows it.
const char* const kKitScript = R"TCL(namespace eval ::wendlekit {
    proc Fail {kit message} {
        puts stderr "$kit: $message"
        exit 1
    }
    # The members of the zip at the end of the open file f:
    # {name method crc csize size offset mode} each, offsets from the start of the file.
    proc Members {f} {
        seek $f 0 end
        set size [tell $f]
        set tail [expr {min($size, 65557)}]
        seek $f -$tail end
        set data [read $f $tail]
        set at [string last "PK\5\6" $data]
        if {$at < 0} { error "truncated or damaged kit: no zip archive at its end" }
        binary scan $data @[expr {$at + 10}]suiuiu count cdsize cdoffset
        set cdend [expr {$size - $tail + $at}]
        set zip64 0
        if {$at >= 20 && [string range $data $at-20 $at-17] eq "PK\6\7"} {
            binary scan $data @[expr {$at - 12}]wu rec
            if {$rec + 56 > $cdend} { error "truncated or damaged kit: the zip64 end record lies outside the file" }
            seek $f $rec
            set r [read $f 56]
            if {[string range $r 0 3] ne "PK\6\6"} { error "truncated or damaged kit: the zip64 end record is missing" }
            binary scan $r @32wuwuwu count cdsize cdoffset
            set cdend $rec
            set zip64 1
        }
        set cdstart [expr {$cdend - $cdsize}]
        if {$cdstart < 0 || $cdoffset > $cdstart} {
            error "truncated or damaged kit: the central directory lies outside the file"
        }
        set base [expr {$cdstart - $cdoffset}]
        seek $f $cdstart
        set cd [read $f $cdsize]
        set members {}
        set p 0
        for {set i 1} {$i <= $count} {incr i} {
            if {[binary scan $cd @${p}a4x4susux4iuiuiusususux4iuiu \
                     sig flags method crc csize usize nlen xlen clen attr offset] != 11 || $sig ne "PK\1\2"} {
                error "truncated or damaged kit: central directory entry $i is damaged"
            }
            set name [string range $cd [expr {$p + 46}] [expr {$p + 45 + $nlen}]]
            set extra [string range $cd [expr {$p + 46 + $nlen}] [expr {$p + 45 + $nlen + $xlen}]]
            if {[string length $name] != $nlen || [string length $extra] != $xlen} {
                error "truncated or damaged kit: central directory entry $i is damaged"
            }
            set name [encoding convertfrom utf-8 $name]
            set x 0
            while {$x + 4 <= $xlen} {
                binary scan $extra @${x}susu id len
                if {$id == 1} {
                    set q [expr {$x + 4}]
                    foreach var {usize csize offset} {
                        if {[set $var] == 0xffffffff} {
                            binary scan $extra @${q}wu $var
                            incr q 8
                        }
                    }
                }
                incr x [expr {4 + $len}]
            }
            if {$name eq "" || [string index $name 0] eq "/" || [string first "\\" $name] >= 0
                    || [string first "\0" $name] >= 0 || ".." in [split $name /]} {
                error "unsafe member name \"$name\" in kit"
            }
            if {$flags & 1} { error "encrypted member \"$name\" in kit" }
            lappend members [list $name $method $crc $csize $usize [expr {$offset + $base}] [expr {($attr >> 16) & 0777}]]
            incr p [expr {46 + $nlen + $xlen + $clen}]
        }
        return [list $members $zip64]
    }
    proc Unpack {kit f members} {
        if {[info exists ::env(XDG_CACHE_HOME)] && [file pathtype $::env(XDG_CACHE_HOME)] eq "absolute"} {
            set cache [file join $::env(XDG_CACHE_HOME) wendle kits]
        } else {
            set cache [file join $::env(HOME) .cache wendle kits]
        }
        seek $f 0
        set all [read $f]
        set dir [file join $cache [format %08x%08x-%x [zlib crc32 $all] [zlib adler32 $all] [string length $all]]]
        if {[file isdirectory $dir]} {
            # Its files are read-only, but one changed or removed all the
            # same must not run: then it is unpacked again.
            set intact 1
            foreach m $members {
                lassign $m name method crc csize usize
                if {[string index $name end] eq "/"} continue
                if {![file isfile $dir/$name] || [file size $dir/$name] != $usize} {
                    set intact 0
                    break
                }
            }
            if {$intact} { return $dir }
            file delete -force $dir
        }
        file mkdir $cache
        # An unpacking killed half-way leaves its temporary directory: the
        # next start removes those whose process is gone.
        if {[file isdirectory /proc/self]} {
            foreach stale [glob -nocomplain -directory $cache -tails -types d [file tail $dir].*.tmp] {
                if {[regexp {\.([0-9]+)\.tmp$} $stale -> owner] && ![file exists /proc/$owner]} {
                    catch {file delete -force [file join $cache $stale]}
                }
            }
        }
        set tmp $dir.[pid].tmp
        file delete -force $tmp
        file mkdir $tmp
        try {
            foreach m $members {
                lassign $m name method crc csize usize offset mode
                set target $tmp/$name
                if {[string index $name end] eq "/"} {
                    file mkdir $target
                    continue
                }
                if {[binary scan $all @${offset}a4x22susu sig nlen xlen] != 3 || $sig ne "PK\3\4"} {
                    error "truncated or damaged kit: the data of \"$name\" is missing"
                }
                set from [expr {$offset + 30 + $nlen + $xlen}]
                set packed [string range $all $from [expr {$from + $csize - 1}]]
                if {[string length $packed] != $csize} { error "truncated or damaged kit: the data of \"$name\" is truncated" }
                switch -- $method {
                    0 { set data $packed }
                    8 { set data [zlib inflate $packed] }
                    default { error "unsupported compression method $method for \"$name\" in kit" }
                }
                if {[string length $data] != $usize || [zlib crc32 $data] != $crc} {
                    error "truncated or damaged kit: the CRC of \"$name\" does not match"
                }
                file mkdir [file dirname $target]
                set out [open $target wb]
                puts -nonewline $out $data
                close $out
                file attributes $target -permissions [expr {$mode & 0111 ? "0555" : "0444"}]
            }
            if {[catch {file rename $tmp $dir}]} {
                # Another start of the same kit was quicker.
                if {![file isdirectory $dir]} { error "cannot create the directory \"$dir\"" }
                file delete -force $tmp
            }
        } on error {message options} {
            catch {file delete -force $tmp}
            return -options $options $message
        }
        return $dir
    }
    proc Start {kit} {
        if {[llength [info commands ::wendle::mount]]} {
            set root [::wendle::mount $kit]
        } else {
            set f [open $kit rb]
            try {
                lassign [Members $f] members zip64
                set root ""
                if {!$zip64 && ![catch {package require vfs::zip}] && ![catch {vfs::zip::Mount $kit $kit}]} {
                    set root $kit
                } else {
                    set root [Unpack $kit $f $members]
                }
            } finally {
                close $f
            }
        }
        return $root
    }
}
if {[catch {::wendlekit::Start [file normalize [info script]]} ::wendlekit::root]} {
    ::wendlekit::Fail [file normalize [info script]] $::wendlekit::root
}
lappend auto_path [file join $::wendlekit::root lib]
source [file join $::wendlekit::root main.tcl]
)TCL";

// The zip goes behind these bytes, and its offsets may count from its own start, as those of
// BuildZip do, or from the start of the file. Members handles both: it takes the place where the
// directory really lies, subtracts the recorded offset, and adds the difference to each member's
// offset. With a 9000-byte header and a directory recorded at 500 but found at 9500, the
// difference is 9000, so a member at offset 0 is read from byte 9000. Offsets that already count
// from the start of the file give a difference of 0. The header's length can therefore change
// freely.
std::string StarkitHeader() {
  // The first lines are read by two languages. The shell sees "# \" as a complete comment and runs
  // the exec line, which replaces it with tclsh, so it never reads the Tcl code or the zip. Tcl
  // continues a comment over a backslash at the line's end, so it skips the exec line. ${1+"$@"}
  // passes the arguments on unchanged, and nothing when there are none. The script can be appended
  // as a C string because the raw literal keeps sequences such as \0 as plain characters for Tcl,
  // with no real NUL to cut it short. The closing \x1a is the ^Z at which Tcl stops reading.
  return std::string("#!/bin/sh\n# \\\nexec tclsh \"$0\" ${1+\"$@\"}\n") + kKitScript + "\x1a";
}

}  // namespace wendle::tclapp
