#include "support/parm_reader.h"

#include "support/plain_script.h"
#include "support/tcl.h"

namespace wendle {

std::optional<std::vector<ParmCommand>> ReadPlainParms(std::string_view bytes) {
  // Far beyond any configuration; the loader and its limits judge such files.
  if (bytes.size() > kMaxPlainParmBytes) return std::nullopt;
  // [source] reads lines ending in CR LF or CR as ending in LF.
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += bytes[i];
    }
  }
  // The loader refuses files with this many substitutions before reading them.
  if (tcl::CountSubstitutions(bytes) > tcl::kMaxSubstitutions) return std::nullopt;
  auto commands = ReadPlainScript(text);
  if (!commands) return std::nullopt;
  std::vector<ParmCommand> parms;
  for (auto& words : *commands) {
    if (words.size() != 3 || words[0] != "parm") return std::nullopt;
    parms.emplace_back(std::move(words[1]), std::move(words[2]));
  }
  return parms;
}

}  // namespace wendle
