// The plain script reader against Tcl: wherever the reader answers, Tcl must
// evaluate the same text without an error and pass the same words to the
// same commands (all of them unknown to it; inputs naming a command that the
// child has are skipped); and the reader without quoted words answers only
// where it answers with them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/failure.h"
#include "support/plain_script.h"
#include "support/smartinterp.h"
#include "support/tcl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto plain = wendle::ReadPlainScript(text, {.quoted_words = true});
  auto bare = wendle::ReadPlainScript(text);
  if (bare && (!plain || *bare != *plain)) abort();
  if (!plain) return 0;
  // The capture is [unknown] itself, which a command can also name.
  for (const auto& words : *plain)
    if (words[0] == "unknown" || words[0] == "::unknown") return 0;

  static wendle::tcl::Host host;
  wendle::SmartInterp sandbox(host, wendle::SmartInterp::Commands::kNone);
  std::vector<wendle::Words> seen;
  sandbox.SmartAlias("unknown", "", 0, -1, [&](const wendle::Words& words) {
    seen.push_back(words);
    return std::string();
  });
  // A child without commands keeps Tcl's pure namespaced ones
  // (::tcl::mathop::+ and the like): words naming those are not unknown.
  for (const auto& words : *plain)
    if (Tcl_FindCommand(sandbox.interp(), words[0].c_str(), nullptr, TCL_GLOBAL_ONLY)) return 0;
  try {
    sandbox.Eval(text);
  } catch (const wendle::Failure&) {
    abort();
  }
  if (seen != *plain) abort();
  return 0;
}
