// Splits arbitrary bytes as a Tcl list both ways ListSplit can (by its
// spaces where the text is plain words, else by Tcl) and with Tcl's own
// Tcl_SplitList: the words must agree, and so must a refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/failure.h"
#include "support/tcl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Tcl_SplitList reads a C string.
  if (text.find('\0') != std::string::npos) return 0;
  wendle::tcl::InitLibrary();
  int count = 0;
  const char** elements = nullptr;
  const bool tcl_ok = Tcl_SplitList(nullptr, text.c_str(), &count, &elements) == TCL_OK;
  std::vector<std::string> expected;
  if (tcl_ok) {
    expected.assign(elements, elements + count);
    Tcl_Free(reinterpret_cast<char*>(elements));
  }
  try {
    const std::vector<std::string> words = wendle::tcl::ListSplit(text);
    if (!tcl_ok || words != expected) abort();
  } catch (const wendle::Failure&) {
    if (tcl_ok) abort();
  }
  return 0;
}
