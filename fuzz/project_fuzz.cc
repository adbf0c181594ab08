// Feeds arbitrary bytes to the project file loader: it must fail with a
// clear failure or succeed, never crash, hang or leak; and whether it reads
// the file without a sandbox or evaluates it in one, the outcome (the
// metadata, or the failure's code and message) is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tools/run.h"
#include "support/failure.h"

namespace {

std::string Outcome(const std::string& text, wendle::ProjectReader reader) {
  std::ostringstream out;
  wendle::Run run(out, "/", wendle::Environ{});
  try {
    run.project.LoadText(text, reader);
    return "ok " + wendle::Join(run.project.Metadata(), "\n");
  } catch (const wendle::Failure& f) {
    return f.code() + "\n" + f.message();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (Outcome(text, wendle::ProjectReader::kPlainFirst) != Outcome(text, wendle::ProjectReader::kSandbox)) abort();
  return 0;
}
