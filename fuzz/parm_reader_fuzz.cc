// The plain parameter-file reader against the Tcl loader: wherever the
// reader answers, loading the same bytes through the sandbox must succeed
// and give every parameter the same value, forgivingly and strictly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/context.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/parm_reader.h"
#include "support/parmset.h"

namespace {

const char* const kNames[] = {"a", "b", "helper.tclsh", "helper.tkcon", "helper.basekit.tcl"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto plain = wendle::ReadPlainParms(bytes);
  if (!plain) return 0;

  static const std::string file = "/tmp/wendle-parm-reader-fuzz-" + std::to_string(getpid()) + ".txt";
  wendle::WriteBinary(wendle::WriteScope("/tmp"), file, bytes);
  std::ostringstream out;
  wendle::Context run(out, "/", wendle::Environ{});
  wendle::ParmSet set(run.tcl, *run.disk);
  for (const char* name : kNames) set.Define(name, wendle::StringType(), "default");

  bool all_known = true;
  for (const auto& [name, value] : *plain) all_known = all_known && set.Exists(name);
  for (bool forgiving : {true, false}) {
    std::map<std::string, std::string> expected;
    for (const char* name : kNames) expected[name] = "default";
    for (const auto& [name, value] : *plain)
      if (expected.count(name)) expected[name] = value;
    set.Set("a", "before");
    try {
      set.Load(file, forgiving);
    } catch (const wendle::Failure& f) {
      // Strictly, an unknown name fails the load; nothing else may.
      if (forgiving || all_known) abort();
      continue;
    }
    if (!forgiving && !all_known) abort();
    for (const char* name : kNames)
      if (set.Get(name) != expected[name]) abort();
  }
  return 0;
}
