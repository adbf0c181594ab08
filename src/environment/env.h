// Where things are in the development environment: the appdata directory,
// helper programs and their versions.  Lookups are cached for the run.
#pragma once

#include <map>
#include <string>

#include "support/util.h"

namespace wendle {

struct Run;

class Env {
 public:
  explicit Env(Run& run) : run_(run) {}

  /// The appdata directory (WENDLE_APP_DATA, else ~/.wendle) joined with the components.
  std::string AppData(const Words& components = {}) const;
  /// The path of a helper program; "" when not found, FATAL with require.
  std::string PathTo(const std::string& helper, bool require = false);
  /// The version of tclsh (its patch level); "" when it cannot be learned.
  std::string VersionOf(const std::string& tool);
  /// Forgets every cached lookup.
  void Reset();

 private:
  std::string Search(const std::string& helper);

  Run& run_;
  std::map<std::string, std::string> pathto_;
  std::map<std::string, std::string> versionof_;
};

}  // namespace wendle
