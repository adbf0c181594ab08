/*
 * Gathers what depends on the operating system: naming the system, finding a program on the PATH,
 * telling whether two paths lead to one file, and making a file executable. FlavorOf turns a
 * system name into a Flavor, and the functions that branch on it take it as an argument, so the
 * Windows branch runs on any host. Files are reached through the Disk handed in; CurrentFlavor and
 * UserName ask the running system directly.
 */
#include "support/os.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/files.h"
#include "support/normalize.h"
#include "support/tcl.h"
#include "support/util.h"

namespace fs = std::filesystem;

namespace wendle::os {

Flavor FlavorOf(const std::string& name) {
  if (name == "Darwin") return Flavor::kOsx;
  if (StartsWith(name, "Windows")) return Flavor::kWindows;
  // Linux is the fallback, not a match: FreeBSD lands here too.
  return Flavor::kLinux;
}

Flavor CurrentFlavor() {
  struct utsname u {};
  if (::uname(&u) != 0) return Flavor::kLinux;
  return FlavorOf(u.sysname);
}

std::string FlavorWord(Flavor f) {
  switch (f) {
    case Flavor::kOsx: return "osx";
    case Flavor::kWindows: return "windows";
    default: return "linux";
  }
}

std::vector<std::string> Flavors() { return {"linux", "osx", "windows"}; }

std::string DisplayName(Flavor f) {
  switch (f) {
    case Flavor::kOsx: return "Mac OSX";
    case Flavor::kWindows: return "Windows";
    default: return "Linux";
  }
}

std::string ExeFile(const std::string& base, Flavor f) {
  return f == Flavor::kWindows ? base + ".exe" : base;
}

std::string UserName(const Environ& env) {
  for (const char* var : {"USER", "USERNAME", "LOGNAME"}) {
    auto it = env.find(var);
    if (it != env.end() && !it->second.empty()) return it->second;
  }
  // Under root, CI and containers none of them may be set: the password
  // database still knows who runs us.
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
  return "";
}

std::string PathFind(const std::string& name, const Environ& env, const std::string& cwd, Flavor f,
                     const Disk& disk) {
  auto it = env.find("PATH");
  if (it == env.end() || it->second.empty()) return "";
  for (const auto& dir : Split(it->second, f == Flavor::kWindows ? ';' : ':')) {
    // An empty element leaves the bare name, which the next line puts under cwd: with PATH /a::/b
    // and name tclsh, the second candidate is cwd/tclsh.
    std::string candidate = dir.empty() ? name : dir + "/" + name;
    if (candidate[0] != '/') candidate = cwd + "/" + candidate;
    if (IsFile(disk, candidate)) {
      auto home = env.find("HOME");
      return NormalizePath(disk, candidate, "", home == env.end() ? std::nullopt : std::optional(home->second));
    }
  }
  return "";
}

namespace {
// Follows a link once and no further, so a link to a link yields the inner link's path.
std::string OneStep(const std::string& path, const Disk& disk) {
  FileInfo info;
  std::string target;
  // A dangling link, like anything that is no link, stands for itself.
  if (disk.Stat(path, true, info) != 0 || disk.Stat(path, false, info) != 0 || info.kind != FileInfo::kLink ||
      disk.ReadLink(path, target) != 0)
    return NormalizePath(disk, path, "", std::nullopt);
  fs::path step(target);
  // A relative target counts from the link's own directory: /d/rel pointing to file becomes
  // /d/file.
  if (step.is_relative()) step = fs::path(path).parent_path() / step;
  return NormalizePath(disk, step.string(), "", std::nullopt);
}
}  // namespace

bool PathEqual(const std::string& p1, const std::string& p2, const Disk& disk) {
  if (p1 == p2) return true;
  return OneStep(p1, disk) == OneStep(p2, disk);
}

void SetExecutable(const std::string& path, Disk& disk, Flavor f) {
  if (f == Flavor::kWindows) return;
  FileInfo info;
  int err = disk.Stat(path, true, info);
  // The bit is added to the mode just read, 0440 giving 0540; after a failed Stat this is skipped
  // and that error is reported.
  if (err == 0) err = disk.SetMode(path, info.mode | S_IXUSR);
  if (err) FatalPosix(err, "could not set permissions for file \"" + path + "\": ");
}

}  // namespace wendle::os
