// The user configuration: which helper programs and basekits to use.
#pragma once

#include <string>

namespace wendle {

struct Run;

class Config {
 public:
  explicit Config(Run& run) : run_(run) {}
  /// Sets up the configuration at the start of a run.
  void Init();
  /// The value of a configuration parameter; "" when not configured.
  std::string Get(const std::string& name) const;

 private:
  [[maybe_unused]] Run& run_;
};

}  // namespace wendle
