#include "environment/config.h"

#include <filesystem>

#include "frontend/run.h"
#include "support/failure.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {
const char* const kParameters[] = {
    "helper.tclsh",      "helper.teacup",      "helper.tkcon",      "helper.tclapp",
    "helper.teapot-pkg", "helper.basekit.tcl", "helper.basekit.tk",
};
}  // namespace

Config::Config(Run& run) : run_(run) {}
Config::~Config() = default;

void Config::Init() {
  parms_ = std::make_unique<ParmSet>(run_.tcl);
  for (const char* name : kParameters) parms_->Define(name, StringType(), "");
  file_ = run_.env.AppData({"wendle.config"});
  std::error_code ec;
  if (fs::is_regular_file(Resolved(), ec)) parms_->Load(Resolved(), true);
}

std::string Config::Resolved() const {
  return file_.empty() || file_[0] == '/' ? file_ : run_.cwd + "/" + file_;
}

void Config::Save() { parms().Save(Resolved()); }

void Config::Cleanup() { parms_.reset(); }

ParmSet& Config::parms() {
  Precond(parms_ != nullptr, "The configuration is not initialised");
  return *parms_;
}

const ParmSet& Config::parms() const {
  Precond(parms_ != nullptr, "The configuration is not initialised");
  return *parms_;
}

std::string Config::Get(const std::string& name) const { return parms_ ? parms_->Get(name) : ""; }

}  // namespace wendle
