#include "project/version.h"

#include <regex>

#include "support/failure.h"
#include "support/util.h"

namespace wendle::version {

std::string Validate(const std::string& s) {
  static const std::regex pattern(R"(^(\d[.])*\d[.ab]\d$)");
  Require(std::regex_match(s, pattern), "Invalid version string: \"" + s + "\"");
  return s;
}

std::string ValidateRqmt(const std::string& s) {
  Words parts = Split(s, '-');
  if (parts.size() == 1) return Validate(parts[0]);
  if (parts.size() == 2) {
    Validate(parts[0]);
    if (parts[1].empty()) return parts[0] + "-";
    Validate(parts[1]);
    return parts[0] + "-" + parts[1];
  }
  Invalid("Invalid version requirement: \"" + s + "\"");
}

}  // namespace wendle::version
