// Feeds arbitrary bytes to the zip reader: every member it accepts must lie
// inside the data and have a safe name, and extracting never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/zip_reader.h"
#include "support/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    auto z = wendle::ZipReader::Parse(bytes);
    if (z.ArchiveStart() > size) abort();
    for (const auto& m : z.Members()) {
      const std::string n = "/" + m.name + "/";
      if (m.name[0] == '/' || n.find("/../") != std::string::npos || n.find('\\') != std::string::npos) abort();
      try {
        std::string_view raw = z.Raw(m);
        if (raw.data() < bytes.data() || raw.data() + raw.size() > bytes.data() + size) abort();
        std::string content = z.Extract(m);
        if (content.size() != m.size) abort();
      } catch (const wendle::Failure&) {
      }
    }
  } catch (const wendle::Failure&) {
  }
  return 0;
}
