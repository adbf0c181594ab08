/*
 * Maps system names to flavors and answers questions that depend on the system or environment: who
 * runs the program, where an executable lies, whether two paths meet, and how to make a file
 * executable. Functions that vary by flavor take it as an argument, so behaviour for another
 * system can be exercised anywhere. Lookups report not found as an empty string, while a failed
 * permission change raises a POSIX failure.
 */
#include "support/os.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/files.h"
#include "support/tcl.h"
#include "support/util.h"

namespace fs = std::filesystem;

namespace wendle::os {

// Other names, Linux and FreeBSD among them, fall through to kLinux.
Flavor FlavorOf(const std::string& name) {
  if (name == "Darwin") return Flavor::kOsx;
  if (StartsWith(name, "Windows")) return Flavor::kWindows;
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

std::string PathFind(const std::string& name, const Environ& env, const std::string& cwd, Flavor f) {
  auto it = env.find("PATH");
  if (it == env.end() || it->second.empty()) return "";
  for (const auto& dir : Split(it->second, f == Flavor::kWindows ? ';' : ':')) {
    // An empty or relative element ends up under cwd: with cwd /w and PATH bin::/opt, tclsh is
    // tried as /w/bin/tclsh, /w/tclsh and /opt/tclsh.
    std::string candidate = dir.empty() ? name : dir + "/" + name;
    if (candidate[0] != '/') candidate = cwd + "/" + candidate;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return tcl::Normalize(candidate);
  }
  return "";
}

namespace {
// The exists call follows links, so a dangling link compares as its own path. A relative target is
// joined to the link's directory before normalizing; longer chains stop after the first link.
std::string OneStep(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec) || !fs::is_symlink(path, ec)) return tcl::Normalize(path);
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return tcl::Normalize(path);
  if (target.is_relative()) target = fs::path(path).parent_path() / target;
  return tcl::Normalize(target.string());
}
}  // namespace

bool PathEqual(const std::string& p1, const std::string& p2) {
  if (p1 == p2) return true;
  return OneStep(p1) == OneStep(p2);
}

void SetExecutable(const std::string& path, Flavor f) {
  if (f == Flavor::kWindows) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) RaisePosix(errno, "could not set permissions for file \"" + path + "\": ");
  // Keeps the other bits, set-id and sticky included: 0640 becomes 0740.
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
    RaisePosix(errno, "could not set permissions for file \"" + path + "\": ");
}

}  // namespace wendle::os
