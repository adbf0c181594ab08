// Formats arbitrary text as the one man page of a section directory: it must
// give a page and an index or one of the failures of the man page
// processor, never crash, hang or leak.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/failure.h"
#include "docs/manpage.h"

namespace {

struct Harness {
  wendle::tcl::Host host;
  std::ostringstream out;
  wendle::Manpage man{host, out, [] { return std::int64_t{1700000000}; }};
  std::string root, dir;
  Harness() {
    char tmpl[] = "/tmp/manpage-fuzz-XXXXXX";
    root = mkdtemp(tmpl);
    dir = root + "/mann";
    std::filesystem::create_directory(dir);
    man.SetWriteScope(wendle::WriteScope(root));
  }
  ~Harness() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  Harness* h = &harness;
  std::ofstream(h->dir + "/page.manpage", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  h->out.str("");
  try {
    h->man.Format(h->dir, {"-header", "H", "-version", "1.0"});
  } catch (const wendle::Failure&) {
  }
  return 0;
}
