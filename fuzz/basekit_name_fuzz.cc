// Feeds arbitrary file names to the parser of cached basekit names: a name
// that parses must be rebuilt exactly from its parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "environment/basekit.h"
#include "tools/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::ostringstream out;
  static wendle::Run run(out, "/", {});
  std::string name(reinterpret_cast<const char*>(data), size);
  wendle::Basekit::Parsed p = run.basekit.ParseName(name);
  bool ascii = true;
  for (unsigned char c : name) ascii = ascii && c >= 0x20 && c < 0x7f;
  if (p.ok && ascii) {
    std::string rebuilt = "application-" + p.name + "-" + p.version + "-" + p.platform;
    if (rebuilt != name && rebuilt + ".exe" != name) abort();
    if (p.tcltk != (p.name.rfind("base-tk", 0) == 0 ? "tk" : "tcl")) abort();
  }
  return 0;
}
