// Feeds arbitrary bytes as a test child's output to the summary reader: it
// must keep only relabelled summary lines or raise a FATAL failure, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "delivery/tester.h"
#include "support/failure.h"
#include "support/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string output(reinterpret_cast<const char*>(data), size);
  try {
    wendle::tester::Summary s = wendle::tester::Summarize("app_foo", output);
    for (const auto& line : s.lines) {
      if (!wendle::StartsWith(line, "app_foo:       ")) __builtin_trap();
    }
  } catch (const wendle::Failure& f) {
    if (f.code() != "FATAL" || !wendle::StartsWith(f.message(), "Test file error:")) __builtin_trap();
  }
  return 0;
}
