// Version numbers (single-digit components) and version requirements.
#pragma once

#include <string>

namespace wendle::version {

/// The string if it is a valid version number ("1.0", "8.6.1", "1a1");
/// otherwise INVALID "Invalid version string: "<s>"".
std::string Validate(const std::string& s);

/// The normalized requirement ("min", "min-" or "min-max"); otherwise INVALID.
std::string ValidateRqmt(const std::string& s);

}  // namespace wendle::version
