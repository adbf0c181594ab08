// Takes the dirname, tail and rootname of arbitrary bytes as a path both
// with Host::FilePart and with Tcl's [file] commands: they must agree,
// errors included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/failure.h"
#include "support/tcl.h"

namespace {

template <typename F>
std::string Answer(F f) {
  try {
    return "ok " + f();
  } catch (const wendle::Failure& failure) {
    return "error " + failure.message();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wendle::tcl::Host host, reference;
  const std::string path(reinterpret_cast<const char*>(data), size);
  using Part = wendle::tcl::Host::PathPart;
  const std::pair<Part, const char*> parts[] = {
      {Part::kDirname, "dirname"}, {Part::kTail, "tail"}, {Part::kRootname, "rootname"}};
  for (const auto& entry : parts) {
    const Part part = entry.first;
    const char* command = entry.second;
    const std::string ours = Answer([&] { return host.FilePart(part, path); });
    const std::string tcls =
        Answer([&] { return wendle::tcl::Invoke(reference.interp(), {"file", command, path}); });
    if (ours != tcls) abort();
  }
  return 0;
}
