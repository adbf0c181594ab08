// Feeds arbitrary file contents to the marked-block rewriter: every byte
// outside the block must survive, and a text without a complete block must
// come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "project/wendleinfo.h"
#include "support/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* tag : {"require", "tk"}) {
    auto parts = wendle::TagSplit(tag, text);
    std::string out = wendle::TagReplace(tag, text, "NEW");
    if (!parts) {
      if (out != text) std::abort();
      continue;
    }
    std::string head = wendle::Join(parts->before, "\n") + "\n";
    std::string tail = "\n" + wendle::Join(parts->after, "\n");
    if (out.compare(0, head.size(), head) != 0) std::abort();
    if (out.size() < head.size() + tail.size() ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
      std::abort();
    if (text.compare(0, head.size(), head) != 0) std::abort();
    if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) std::abort();
  }
  return 0;
}
