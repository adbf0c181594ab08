// Mounts arbitrary bytes as a zip filesystem and reads every file of the
// mount through Tcl: globbing, stat, channels with reads and seeks.  A
// mount that is made must serve each file whole, with the size it states,
// or refuse to open it, and nothing may crash.  Only a deflated member that
// records the CRC of its stored bytes (the mount's check of it) may be
// refused, with the damage handler told, and only where inflating it fails
// its check, with that failure's message.
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "archive/zip_reader.h"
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
        if {[catch {open $f rb} c]} {
            lappend ::refused $f $c
            continue
        }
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

// What the damage handler was told, in order.
std::vector<std::pair<std::string, std::string>> damaged;

void Damaged(const std::string& file, const std::string& message) { damaged.emplace_back(file, message); }

Tcl_Interp* Interp() {
  static Tcl_Interp* interp = [] {
    Tcl_FindExecutable("zipfs_fuzz");
    wendle::zipfs::Register();
    wendle::zipfs::OnDamage(Damaged);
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
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    wendle::zipfs::MountBytes(root, bytes);
  } catch (const wendle::Failure&) {
    return 0;
  }
  damaged.clear();
  Tcl_UnsetVar(interp, "refused", TCL_GLOBAL_ONLY);
  if (Tcl_Eval(interp, ("walk " + root).c_str()) != TCL_OK) {
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    abort();
  }
  Tcl_Obj* refused = Tcl_GetVar2Ex(interp, "refused", nullptr, TCL_GLOBAL_ONLY);
  Tcl_Obj** items = nullptr;
  int n = 0;
  if (refused && Tcl_ListObjGetElements(nullptr, refused, &n, &items) != TCL_OK) abort();
  if (static_cast<std::size_t>(n / 2) != damaged.size()) abort();
  const auto zip = wendle::ZipReader::Parse(bytes);
  for (int i = 0; i < n; i += 2) {
    const std::string name = std::string(Tcl_GetString(items[i])).substr(root.size() + 1);
    const std::string error = Tcl_GetString(items[i + 1]);
    const wendle::ZipMember* member = nullptr;
    for (const auto& m : zip.Members())
      if (m.name == name) member = &m;
    if (!member || member->method != 8 || !member->stored_crc32) abort();
    const auto& [file, message] = damaged[static_cast<std::size_t>(i / 2)];
    if (file != root || error.find(message) == std::string::npos) abort();
    try {
      zip.Check(*member);
      abort();
    } catch (const wendle::Failure& f) {
      if (f.message() != message) abort();
    }
  }
  wendle::zipfs::Unmount(root);
  return 0;
}
