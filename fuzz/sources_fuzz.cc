// Feeds arbitrary bytes as a Tcl source to the package command reader: it
// must find only literal names on lines that exist, and never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "delivery/sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int lines = 1;
  for (char c : text) lines += c == '\n';
  for (const auto& cmd : wendle::sources::PackageCommands(text)) {
    if (cmd.name.empty() || cmd.line < 1 || cmd.line > lines) __builtin_trap();
    if (text.find(cmd.name) == std::string::npos) __builtin_trap();
  }
  return 0;
}
