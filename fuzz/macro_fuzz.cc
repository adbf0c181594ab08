// Feeds arbitrary text to the two-pass macro expander with the HTML macro
// set: it must expand or fail with a failure, never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/failure.h"
#include "docs/macro.h"
#include "docs/macroset_html.h"

namespace {

struct Harness {
  wendle::tcl::Host host;
  wendle::MacrosetHtml html;
  wendle::Macro macro{host};
  Harness() {
    macro.SetBrackets("<", ">");
    macro.AddMacroSet(html);
    // Macro text is a program: the limits of the host, as the program has
    // them, make a loop or a growing value in the input an error.
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness;
  h->macro.Reset();
  try {
    h->macro.Expand(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const wendle::Failure&) {
  }
  return 0;
}
