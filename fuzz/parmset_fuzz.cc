// Feeds arbitrary bytes to the parameter-file loader, strictly and
// forgivingly: it must load or fail with PARMSET BADFILE, never crash, hang
// or leak, and a failed load must leave every value as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/context.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/parmset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = "/tmp/wendle-parmset-fuzz-" + std::to_string(getpid()) + ".txt";
  wendle::WriteBinary(wendle::WriteScope("/tmp"), file, std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  wendle::Context run(out, "/", wendle::Environ{});
  wendle::ParmSet set(run.tcl, *run.disk);
  for (const char* name : {"helper.tclsh", "helper.tkcon", "helper.basekit.tcl"})
    set.Define(name, wendle::StringType(), "");
  for (bool forgiving : {false, true}) {
    set.Set("helper.tkcon", "before");
    try {
      set.Load(file, forgiving);
    } catch (const wendle::Failure& f) {
      if (f.code() != "PARMSET BADFILE" || set.Get("helper.tkcon") != "before") abort();
    }
  }
  return 0;
}
