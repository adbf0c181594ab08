/*
 * Locates the helper programs, basekits and client directory of the run and learns tool versions,
 * keeping answers in maps where an empty string means "not known yet". PathTo tries the
 * configuration, then Search, then Installed. The lookups feed each other: a basekit needs the
 * shell's version, and that needs the shell's path, so "tclsh" must be findable without the
 * others. VersionOf draws on this run's answers, the version cache on disk and a child process, in
 * that order unless a prefetched child is waiting. Reset empties the maps together, because each
 * answer may rest on another.
 */
#include "environment/env.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "support/failure.h"
#include "support/files.h"
#include "support/glob.h"
#include "support/normalize.h"
#include "support/process.h"
#include "support/tcl.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

// [file join] of a directory and a relative component.
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// [file dirname].
std::string DirName(const std::string& path) {
  // Trailing slashes are skipped first, then the last component and the slashes before it:
  // "/a/b//" gives "/a". A bare "tclsh" and the empty path both give ".", so an unknown shell
  // makes NextToTclsh look in the run's directory.
  size_t slash = path.find_last_not_of('/');
  if (slash == std::string::npos) return path.empty() ? "." : "/";
  slash = path.rfind('/', slash);
  if (slash == std::string::npos) return ".";
  size_t end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

// [file extension] of the file name.
std::string Extension(const std::string& path) {
  // The last dot counts, wherever it is: "base-tk8.6-thread-linux" yields ".6-thread-linux".
  // Callers must therefore compare with exact extensions, not ask whether there is one.
  std::string tail = fs::path(path).filename().string();
  size_t dot = tail.rfind('.');
  return dot == std::string::npos ? std::string() : tail.substr(dot);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Resuming behind the inserted text keeps a replacement from being replaced again. The text to
  // find must not be empty, or the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Our own helper installed with wendle: <prefix>/libexec/wendle/<name> when
// wendle runs as <prefix>/bin/wendle; the empty string where there is none.
std::string Installed(const std::string& helper, os::Flavor flavor, const Disk& disk) {
  // A helper without an entry, such as "tclsh", has no copy of ours. The basekits are tied to 8.6
  // whatever version the shell has.
  static const std::map<std::string, std::string> names = {
      {"tclapp", "tclapp"}, {"teacup", "teacup"}, {"teapot-pkg", "teapot-pkg"},
      {"basekit.tcl", "base-tcl8.6-thread"}, {"basekit.tk", "base-tk8.6-thread"}};
  auto name = names.find(helper);
  if (name == names.end()) return "";
  std::string self;
  if (disk.ReadLink("/proc/self/exe", self) != 0) return "";
  // For /opt/bin/wendle and "teacup" this is /opt/bin/../libexec/wendle/teacup; normalising takes
  // the ".." out once the file is known to exist.
  fs::path candidate = fs::path(self).parent_path() / ".." / "libexec" / "wendle" / os::ExeFile(name->second, flavor);
  if (!IsFile(disk, candidate.string())) return "";
  return NormalizePath(disk, candidate.string(), "", std::nullopt);
}

}  // namespace

// A name added here needs a branch in Search as well, which fails its precondition for a name it
// does not know.
const Words& Env::Helpers() {
  static const Words helpers = {"tclsh", "tkcon", "teacup", "tclapp", "basekit.tcl", "basekit.tk", "teapot-pkg"};
  return helpers;
}

std::string Env::AppData(const Words& components) const {
  return wendle::AppData(ctx_, components);
}

// The empty path stays empty, so that "not found" does not turn into the run's directory. With
// HOME=/home/u, "~/x" becomes /home/u/x, while "~bob/x" counts as relative. Nothing is normalised
// here.
std::string Env::Absolute(const std::string& path) const {
  if (path.empty() || path[0] == '/') return path;
  if (path == "~" || StartsWith(path, "~/")) return ctx_.GetEnv("HOME") + path.substr(1);
  return ctx_.cwd + "/" + path;
}

std::string Env::NextToTclsh(const std::string& name) {
  std::string candidate = JoinPath(DirName(PathTo("tclsh")), name);
  if (!IsFile(*ctx_.disk, Absolute(candidate))) return "";
  return ctx_.Normalize(Absolute(candidate));
}

// The shell itself is looked for on the PATH only: NextToTclsh asks PathTo for "tclsh" and would
// recurse without end.
std::string Env::Search(const std::string& helper) {
  auto on_path = [&](const std::string& name) {
    return os::PathFind(name, ctx_.environ, ctx_.cwd, flavor, *ctx_.disk);
  };
  std::string exe = os::ExeFile(helper, flavor);
  if (helper == "tclsh" || helper == "tclapp" || helper == "teapot-pkg") return on_path(exe);
  if (helper == "tkcon" || helper == "teacup") {
    std::string name = helper == "tkcon" && flavor == os::Flavor::kWindows ? "tkcon.tcl" : exe;
    std::string found = NextToTclsh(name);
    return found.empty() ? on_path(name) : found;
  }
  if (helper == "basekit.tcl") return GetBaseKit("tcl");
  if (helper == "basekit.tk") return GetBaseKit("tk");
  Precond(false, "Unknown helper: \"" + helper + "\"");
  return "";
}

// Without a shell version there is no basekit, even if some were fetched, since the names are
// matched by major and minor version.
std::string Env::GetBaseKit(const std::string& tcltk) {
  std::string version = VersionOf("tclsh");
  if (version.empty()) return "";
  std::string xy = Verxy(version);
  // [glob -nocomplain -directory]: each name joined to the directory as given.
  auto glob = [&](const std::string& dir, const std::string& pattern) {
    std::string abs = Absolute(dir);
    Words paths = GlobTails(*ctx_.disk, abs, pattern, {.unexamined = GlobOptions::kPassOver});
    for (auto& path : paths) path = JoinPath(abs, path);
    return paths;
  };

  // Where the Tcl distribution installs basekits with its shell.
  std::string prefix = "base-" + tcltk + xy + "-thread*";
  Words installed = flavor == os::Flavor::kOsx
                        ? glob("/Library/Tcl/basekits", prefix)
                        : glob(DirName(PathTo("tclsh")), flavor == os::Flavor::kWindows ? prefix + ".exe" : prefix);
  // The pattern's open end also matches shared libraries, such as base-tk8.6-thread-x.so, which
  // cannot be run as basekits.
  for (const auto& file : installed) {
    std::string ext = Extension(file);
    if (ext != ".dll" && ext != ".dylib" && ext != ".so") return ctx_.Normalize(file);
  }

  // Basekits fetched into the appdata directory.
  std::string pattern;
  switch (flavor) {
    case os::Flavor::kLinux: pattern = "application-base-%t-thread-%v.*-linux-*-ix86"; break;
    case os::Flavor::kOsx: pattern = "application-base-%t-thread-%v.*-macosx*"; break;
    case os::Flavor::kWindows: pattern = "application-base-%t-thread-%v.*-win32-ix86.exe"; break;
  }
  // For "tk" and 8.6 on Linux this gives application-base-tk-thread-8.6.*-linux-*-ix86.
  pattern = Replace(Replace(pattern, "%t", tcltk), "%v", xy);
  Words fetched = glob(AppData({"basekits"}), pattern);
  if (fetched.empty()) return "";
  std::sort(fetched.begin(), fetched.end());
  return fetched.back();
}

std::string Env::PathTo(const std::string& helper, bool require) {
  const Words& helpers = Helpers();
  Precond(std::find(helpers.begin(), helpers.end(), helper) != helpers.end(),
          "Unknown helper: \"" + helper + "\"");
  std::string& entry = pathto_[helper];
  // A configured value is read only while the entry is empty, so a later change of the
  // configuration shows after Reset. An empty result is not final either: the next call searches
  // again.
  if (entry.empty()) entry = config_.Get("helper." + helper);
  if (entry.empty()) {
    std::string found = Search(helper);
    if (found.empty()) found = Installed(helper, flavor, *ctx_.disk);
    pathto_[helper] = found;  // the search may have added entries
  }
  std::string result = pathto_[helper];
  if (require && result.empty()) Fatal("Cannot locate the \"" + helper + "\" program.");
  return result;
}

std::string Env::PathOf(const std::string& dir) {
  Precond(dir == "indexcache", "Unknown directory: \"" + dir + "\"");
  // The value is kept for the flavor of the first call; after a change of flavor, Reset must come
  // before the next call.
  if (pathof_[dir].empty()) {
    std::string value;
    if (flavor == os::Flavor::kLinux) {
      value = "~/.teapot";
    } else if (flavor == os::Flavor::kOsx) {
      value = "~/Library/Application\\ Support/ActiveState/Teapot/";
    }
    pathof_[dir] = value;
  }
  std::string entry = pathof_[dir];
  return entry.empty() ? entry : ctx_.Normalize(Absolute(entry));
}

std::unique_ptr<Running> Env::StartQuery(const std::string& tool) {
  std::string program = PathTo(tool);
  if (program.empty()) return nullptr;
  ProcessSpec spec;
  spec.argv = {program, "version"};
  if (tool == "tclsh") {
    std::string query = AppData({"temp", "query.tcl"});
    try {
      WriteFile(WriteScope(AppData(), *ctx_.disk), Absolute(query), "puts [info patchlevel]");
    } catch (const Failure&) {
      // No place for the query script (a home directory that cannot be
      // written): the version cannot be learned, which callers warn about.
      return nullptr;
    }
    // A relative script path such as rel/data/temp/query.tcl reaches the file just written because
    // the child starts in ctx_.cwd, the directory Absolute puts before it.
    spec.argv = {program, query};
  }
  spec.env = &ctx_.environ;
  spec.cwd = ctx_.cwd;
  spec.streams = Streams::kCapture;
  spec.time_limit = QueryLimit();
  spec.own_group = true;
  return processes_.Start(spec);
}

std::chrono::milliseconds Env::QueryLimit() const {
  std::string setting = ctx_.GetEnv("WENDLE_QUERY_TIMEOUT");
  char* end = nullptr;
  // The end pointer exposes trailing text: "2.5" is read whole, but "5s" stops at the "s" and
  // falls back to 60 seconds.
  double seconds = std::strtod(setting.c_str(), &end);
  // A value that does not read as a positive number of seconds is ignored.
  if (setting.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
    return std::chrono::seconds(60);
  // At least one millisecond is kept, as a setting of 0.0001 would round to zero.
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

VersionCache& Env::Versions() {
  if (!versions_) versions_ = std::make_unique<VersionCache>(Absolute(AppData({"temp", "versions"})), *ctx_.disk);
  return *versions_;
}

std::optional<ProgramStamp> Env::Stamp(const std::string& tool) {
  std::string program = PathTo(tool);
  if (program.empty()) return std::nullopt;
  return StampOf(Absolute(program), *ctx_.disk);
}

bool Env::Remembered(const std::string& tool) {
  if (!versionof_[tool].empty()) return true;
  // Only the cache on disk is barred after Reset; an answer obtained since then has already been
  // returned above.
  if (ask_again_) return false;
  if (auto stamp = Stamp(tool)) versionof_[tool] = Versions().Lookup(tool, *stamp);
  return !versionof_[tool].empty();
}

void Env::PrefetchVersion(const std::string& tool) {
  if ((tool != "tclsh" && tool != "teacup") || hung_.count(tool)) return;
  // A query already pending must not be started twice. If none can be started, nothing is recorded
  // and VersionOf tries for itself.
  if (pending_.count(tool) || Remembered(tool)) return;
  if (auto child = StartQuery(tool)) pending_[tool] = std::move(child);
}

std::string Env::VersionOf(const std::string& tool) {
  if ((tool != "tclsh" && tool != "teacup") || hung_.count(tool)) return "";
  // A pending child goes before any remembered answer, so that it is collected and its entry
  // removed.
  if (!pending_.count(tool) && Remembered(tool)) return versionof_[tool];
  std::unique_ptr<Running> child;
  if (auto it = pending_.find(tool); it != pending_.end()) {
    child = std::move(it->second);
    pending_.erase(it);
  } else {
    child = StartQuery(tool);
  }
  if (!child) return "";
  std::string version;
  try {
    ProcessResult result = child->Wait();
    // A program that hung once is not waited for again in this run.
    if (result.timed_out) hung_.insert(tool);
    // This throws for an exit code of 1 or for error output, leaving the version empty, so a hung
    // tool has to be noted before it.
    CheckResult(result);
    std::string out = result.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    version = Trim(out);
  } catch (const Failure&) {
    // A shell or client that cannot tell its version has none we can use.
  }
  versionof_[tool] = version;
  // Stored after Reset too, since Reset stops only the reading of remembered versions.
  if (auto stamp = Stamp(tool)) Versions().Store(tool, *stamp, version);
  return version;
}

bool Env::VSatisfies(const std::string& tool, const std::string& version, const std::string& requirement) {
  // One entry for each requirement; the answer is kept with the version it
  // was given for.
  const std::string key = tool + " vsatisfies " + requirement + " in Tcl " + tcl::LibraryPatchLevel();
  const std::optional<ProgramStamp> stamp = Stamp(tool);
  if (stamp) {
    // An entry reads like "8.6.13 1". The whole text is compared, so another version or a damaged
    // answer such as "8.6.13 yes" matches neither case and Tcl is asked.
    const std::string known = Versions().Lookup(key, *stamp);
    if (known == version + " 1") return true;
    if (known == version + " 0") return false;
  }
  // A malformed requirement such as "eight" throws here, before anything is stored.
  const bool satisfied = ctx_.tcl.VSatisfies(version, requirement);
  if (stamp) Versions().Store(key, *stamp, version + (satisfied ? " 1" : " 0"));
  return satisfied;
}

void Env::Reset() {
  // A caller that changed the environment wants the programs' own answers.
  ask_again_ = true;
  // Queries under way belong to the old paths and environment, and VersionOf would otherwise
  // collect their answers. Clearing hung_ gives a program that timed out another chance.
  pending_.clear();
  hung_.clear();
  pathto_.clear();
  pathof_.clear();
  versionof_.clear();
}

}  // namespace wendle
