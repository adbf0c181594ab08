// Feeds arbitrary bytes to the project file loader: it must fail with a
// clear failure or succeed, never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tools/run.h"
#include "support/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ostringstream out;
  wendle::Run run(out, "/", wendle::Environ{});
  try {
    run.project.LoadText(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const wendle::Failure&) {
  }
  return 0;
}
