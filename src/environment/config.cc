#include "environment/config.h"

#include <cerrno>
#include <filesystem>

#include "support/failure.h"
#include "support/filelock.h"
#include "support/files.h"
#include "support/parm_reader.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {
const char* const kParameters[] = {
    "helper.tclsh",      "helper.teacup",      "helper.tkcon",      "helper.tclapp",
    "helper.teapot-pkg", "helper.basekit.tcl", "helper.basekit.tk",
};
// The line of the file where a failed load stopped, from Tcl's trace of
// [source]: "(file "<path>" line <n>)"; "" when the trace has none.
std::string FailedLine(const std::string& trace) {
  size_t at = trace.rfind("\" line ");
  if (at == std::string::npos || trace.rfind("(file \"", at) == std::string::npos) return "";
  size_t start = at + 7, end = start;
  while (end < trace.size() && trace[end] >= '0' && trace[end] <= '9') ++end;
  if (end == start || end >= trace.size() || trace[end] != ')') return "";
  return trace.substr(start, end - start);
}

}  // namespace

std::string AppData(const Context& ctx, const Words& components) {
  std::string dir = ctx.GetEnv("WENDLE_APP_DATA");
  if (dir.empty()) dir = ctx.Normalize(ctx.GetEnv("HOME") + "/.wendle");
  // [file join] of the directory and each relative component.
  for (const auto& c : components) dir = dir.empty() ? c : dir.back() == '/' ? dir + c : dir + "/" + c;
  return dir;
}

Config::Config(Context& ctx) : ctx_(ctx) {}
Config::~Config() = default;

void Config::Init() {
  parms_ = std::make_unique<ParmSet>(ctx_.tcl, *ctx_.disk);
  for (const char* name : kParameters) parms_->Define(name, StringType(), "");
  file_ = AppData(ctx_, {"wendle.config"});
  if (Present()) Load();
}

bool Config::Present() const {
  FileInfo info;
  int err = ctx_.disk->Stat(Resolved(), true, info);
  // A directory that we may not search is another user's (a HOME kept
  // under sudo): nothing of ours is there.  A file that cannot be examined
  // for another reason is read, so that the reason is told.
  return err == 0 ? info.kind == FileInfo::kRegular : err != ENOENT && err != ENOTDIR && err != EACCES;
}

std::unique_ptr<FileLock> Config::Lock() {
  const std::string path = Resolved();
  // No directory, no file to protect: the save fails as it would have.
  if (!IsDirectory(*ctx_.disk, fs::path(path).parent_path().string())) return nullptr;
  return FileLock::OnLockFile(*ctx_.disk, path + ".lock", path, [this](const std::string& what) {
    ctx_.out << "waiting for the lock on " << what << std::endl;
  });
}

void Config::Reload() {
  parms().Clear();
  if (Present()) Load();
}

void Config::Load() {
  const std::string path = Resolved();
  std::string bytes;
  bool readable = true;
  try {
    bytes = ReadBinary(path, *ctx_.disk);
  } catch (const Failure&) {
    readable = false;  // the loader reports it
  }
  // A file in the plain form needs no interpreter; the result is the same as
  // a forgiving load's (every parameter is a string).
  if (auto parms = readable ? ReadPlainParms(bytes) : std::nullopt) {
    parms_->Clear();
    for (const auto& [name, value] : *parms)
      if (parms_->Exists(name)) parms_->Set(name, value);
    return;
  }
  try {
    parms_->Load(path, true);
  } catch (const Failure& f) {
    if (f.code() == "PARMSET NOFILE") return;  // gone since it was looked at: nothing to load
    if (f.code() != "PARMSET BADFILE") throw;
    // One line naming the file and the line, as for any input the user wrote.
    std::string message = f.message();
    const std::string prefix = "Error, ";
    const std::string suffix = ", in \"" + ctx_.Normalize(path) + "\"";
    if (StartsWith(message, prefix) && message.size() >= prefix.size() + suffix.size() &&
        message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0)
      message = message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
    for (char& c : message)
      if (c == '\n') c = ' ';
    std::string line = FailedLine(f.trace());
    Fatal("Error in the configuration file \"" + ctx_.Normalize(path) + "\"" + (line.empty() ? "" : ", line " + line) +
          ": " + message);
  }
}

std::string Config::Resolved() const {
  return file_.empty() || file_[0] == '/' ? file_ : ctx_.cwd + "/" + file_;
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
