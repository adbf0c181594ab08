// Formats arbitrary text as a document: it must give a page or one of the
// failures of the document processor, never crash, hang or leak.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/failure.h"
#include "docs/wendledoc.h"

namespace {

struct Harness {
  wendle::tcl::Host host;
  std::ostringstream out;
  wendle::Wendledoc doc{host, out, [] { return std::int64_t{1700000000}; }};
  std::string dir;
  Harness() {
    char tmpl[] = "/tmp/wendledoc-fuzz-XXXXXX";
    dir = mkdtemp(tmpl);
    doc.SetWriteScope(wendle::WriteScope(dir));
  }
  ~Harness() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  Harness* h = &harness;
  std::string in = h->dir + "/doc.wendledoc";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  h->out.str("");
  try {
    h->doc.Format(in, {"-header", "H", "-version", "1.0"});
  } catch (const wendle::Failure&) {
  }
  return 0;
}
