// Feeds arbitrary bytes to the reader of the repository client's link
// information: every path found must be the non-blank rest of a line that
// starts with the label and white space.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "environment/teapot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string info(reinterpret_cast<const char*>(data), size);
  for (const char* label : {"Shell", "Repository"}) {
    wendle::Words paths = wendle::Teapot::LinkedPaths(info, label);
    size_t lines = 1;
    for (char c : info) lines += c == '\n';
    if (paths.size() > lines) abort();
    for (const auto& path : paths) {
      if (path.empty() || std::isspace(static_cast<unsigned char>(path[0])) || path.find('\n') != std::string::npos)
        abort();
      if (info.find(path) == std::string::npos) abort();
    }
  }
  return 0;
}
