/*
 * Checks version strings by position, digits at even indexes and separators at odd ones, and
 * returns valid input unchanged. A requirement is split at its dashes and each end passes the same
 * check.
 */
#include "project/version.h"

#include "support/failure.h"
#include "support/util.h"

namespace wendle::version {

// Single digits separated by dots, the last separator possibly "a" or "b":
// ^(\d[.])*\d[.ab]\d$
std::string Validate(const std::string& s) {
  // "8.6.1" has five characters; "10.0" has four and fails at once.
  bool ok = s.size() >= 3 && s.size() % 2 == 1;
  for (size_t i = 0; ok && i < s.size(); ++i) {
    char c = s[i];
    if (i % 2 == 0) ok = c >= '0' && c <= '9';
    else if (i + 2 == s.size()) ok = c == '.' || c == 'a' || c == 'b';
    else ok = c == '.';
  }
  Require(ok, "Invalid version string: \"" + s + "\"");
  return s;
}

std::string ValidateRqmt(const std::string& s) {
  Words parts = Split(s, '-');
  if (parts.size() == 1) return Validate(parts[0]);
  if (parts.size() == 2) {
    Validate(parts[0]);
    // An empty maximum means an open range, so "8.6-" keeps its dash.
    if (parts[1].empty()) return parts[0] + "-";
    Validate(parts[1]);
    return parts[0] + "-" + parts[1];
  }
  Invalid("Invalid version requirement: \"" + s + "\"");
}

}  // namespace wendle::version
