// The kit header's reader (Tcl, run by a plain tclsh) and the runtime's
// (C++) must take the same archives and refuse the others with the same
// message.  Each input is read by both: ::wendlekit::Members and Read in an
// interpreter, ZipReader::Parse and Check here (the runtime's reading of a
// member at mount and when it is read); any difference aborts.
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/zip_reader.h"
#include "support/failure.h"
#include "tclapp/kit_header.h"

namespace {

const char* const kRead = R"TCL(
proc verdict {bytes} {
    if {[catch {
        lassign [::wendlekit::Members $bytes] members
        foreach m $members { ::wendlekit::Read $bytes $m "" }
    } message]} {
        return [encoding convertto utf-8 "refused $message"]
    }
    set names {}
    foreach m $members { lappend names [lindex $m 0] }
    return [encoding convertto utf-8 "read [join $names \n]"]
}
)TCL";

Tcl_Interp* Interp() {
  static Tcl_Interp* interp = [] {
    Tcl_FindExecutable("kit_header_fuzz");
    Tcl_Interp* i = Tcl_CreateInterp();
    if (Tcl_Eval(i, wendle::tclapp::kKitReader) != TCL_OK || Tcl_Eval(i, kRead) != TCL_OK) {
      std::fprintf(stderr, "%s\n", Tcl_GetStringResult(i));
      abort();
    }
    return i;
  }();
  return interp;
}

std::string Native(std::string_view bytes) {
  try {
    auto z = wendle::ZipReader::Parse(bytes);
    std::string names;
    for (const auto& m : z.Members()) {
      z.Check(m);
      names += (names.empty() ? "" : "\n") + std::string(m.name);
    }
    return "read " + names;
  } catch (const wendle::Failure& f) {
    return "refused " + f.message();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tcl_Interp* interp = Interp();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Tcl_Obj* cmd[2] = {Tcl_NewStringObj("verdict", -1), Tcl_NewByteArrayObj(data, static_cast<int>(size))};
  for (Tcl_Obj* o : cmd) Tcl_IncrRefCount(o);
  const int rc = Tcl_EvalObjv(interp, 2, cmd, TCL_EVAL_GLOBAL);
  for (Tcl_Obj* o : cmd) Tcl_DecrRefCount(o);
  if (rc != TCL_OK) {
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    abort();
  }
  int len = 0;
  const unsigned char* out = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp), &len);
  const std::string tcl(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
  const std::string native = Native(bytes);
  if (tcl != native) {
    std::fprintf(stderr, "the kit header: %s\nthe runtime:    %s\n", tcl.c_str(), native.c_str());
    abort();
  }
  return 0;
}
