// Mounts arbitrary bytes as a zip filesystem and reads every file of the
// mount through Tcl: globbing, stat, channels with reads and seeks.  A
// mount that is made must serve each file whole, with the size it states,
// and nothing may crash.
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/zipfs.h"
#include "support/failure.h"

namespace {

const char* const kWalk = R"TCL(
proc walk {dir} {
    foreach f [glob -nocomplain -directory $dir * .*] {
        if {[file tail $f] in {. ..}} continue
        file stat $f st
        if {[file isdirectory $f]} {
            walk $f
            continue
        }
        set c [open $f rb]
        set data [read $c]
        if {[string length $data] != $st(size) || [tell $c] != $st(size)} { error "short read of $f" }
        seek $c 0
        set head [read $c 7]
        set back [expr {$st(size) < 3 ? $st(size) : 3}]
        seek $c -$back end
        set tail [read $c]
        if {$head ne [string range $data 0 6] || $tail ne [string range $data end-[expr {$back - 1}] end]} {
            error "bad seek in $f"
        }
        if {![catch {seek $c -1 start}]} { error "seek before the start of $f" }
        close $c
    }
}
)TCL";

Tcl_Interp* Interp() {
  static Tcl_Interp* interp = [] {
    Tcl_FindExecutable("zipfs_fuzz");
    wendle::zipfs::Register();
    Tcl_Interp* i = Tcl_CreateInterp();
    if (Tcl_Eval(i, kWalk) != TCL_OK) abort();
    return i;
  }();
  return interp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tcl_Interp* interp = Interp();
  const std::string root = "/wendle-fuzz-mount";
  try {
    wendle::zipfs::MountBytes(root, std::string(reinterpret_cast<const char*>(data), size));
  } catch (const wendle::Failure&) {
    return 0;
  }
  if (Tcl_Eval(interp, ("walk " + root).c_str()) != TCL_OK) {
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    abort();
  }
  wendle::zipfs::Unmount(root);
  return 0;
}
