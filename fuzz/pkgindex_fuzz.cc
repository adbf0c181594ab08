// Feeds arbitrary bytes as a library's pkgIndex.tcl to the index reader: it
// must return what was declared, never crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "delivery/build.h"
#include "tools/run.h"
#include "support/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ostringstream out;
  wendle::Run run(out, "/", wendle::Environ{});
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    wendle::build::IndexPackages(run, "/nonexistent/lib/x", text);
  } catch (const wendle::Failure&) {
  }
  if (!out.str().empty()) __builtin_trap();  // reading an index prints nothing
  return 0;
}
