#include "environment/config.h"

namespace wendle {

// The configuration file is not read yet: every helper is searched for.
void Config::Init() {}

std::string Config::Get(const std::string& name) const { return ""; }

}  // namespace wendle
