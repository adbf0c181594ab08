#include "environment/env.h"

#include "frontend/run.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/os.h"
#include "support/process.h"
#include "support/tcl.h"

namespace wendle {

std::string Env::AppData(const Words& components) const {
  std::string dir = run_.GetEnv("WENDLE_APP_DATA");
  if (dir.empty()) dir = tcl::Normalize(run_.GetEnv("HOME") + "/.wendle");
  for (const auto& c : components) dir += "/" + c;
  return dir;
}

std::string Env::Search(const std::string& helper) {
  if (helper == "tclsh") return os::PathFind(os::ExeFile("tclsh"), run_.environ, run_.cwd);
  return "";
}

std::string Env::PathTo(const std::string& helper, bool require) {
  std::string& entry = pathto_[helper];
  if (entry.empty()) entry = run_.config.Get("helper." + helper);
  if (entry.empty()) entry = Search(helper);
  if (require && entry.empty()) Fatal("Cannot locate the \"" + helper + "\" program.");
  return entry;
}

std::string Env::VersionOf(const std::string& tool) {
  std::string& entry = versionof_[tool];
  if (!entry.empty() || tool != "tclsh") return entry;
  std::string tclsh = PathTo("tclsh");
  if (tclsh.empty()) return "";
  std::string query = AppData({"temp", "query.tcl"});
  WriteFile(query, "puts [info patchlevel]");
  try {
    entry = Trim(Capture({tclsh, query}, &run_.environ));
  } catch (const Failure&) {
    entry.clear();
  }
  return entry;
}

void Env::Reset() {
  pathto_.clear();
  versionof_.clear();
}

}  // namespace wendle
