// Feeds arbitrary bytes as a test child's output to the summary reader: it
// must keep only relabelled summary lines and never crash; output that holds
// no summary line is never a pass.
#include <cstddef>
#include <cstdint>
#include <string>

#include "delivery/tester.h"
#include "support/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string output(reinterpret_cast<const char*>(data), size);
  wendle::tester::Summary s = wendle::tester::Summarize("app_foo", output);
  for (const auto& line : s.lines) {
    if (!wendle::StartsWith(line, "app_foo:       ")) __builtin_trap();
  }
  if (s.lines.empty() && s.fault.empty()) __builtin_trap();
  if (!s.file_error.empty() && !wendle::StartsWith(s.file_error, "Test file error:")) __builtin_trap();
  return 0;
}
