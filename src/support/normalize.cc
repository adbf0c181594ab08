#include "support/normalize.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "support/failure.h"

namespace wendle {

namespace {

// The path as Tcl's [file join] of it alone writes it: no empty names (so no
// repeated or trailing separators), "." and ".." kept.
std::string Joined(std::string path) {
  if (path.find("//") == std::string::npos && (path.size() < 2 || path.back() != '/')) return path;
  std::string out = !path.empty() && path[0] == '/' ? "/" : "";
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    if (end > i) {
      if (!out.empty() && out.back() != '/') out += '/';
      out.append(path, i, end - i);
    }
    i = end + 1;
  }
  return out;
}

// The home directory of user from the system's user database; nullopt for a
// user it does not know.
std::optional<std::string> UserHome(const std::string& user) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (!found || !found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

// A path beginning with "~", with its home put in, as Tcl translates it.
std::string Tilde(const std::string& path, const std::optional<std::string>& home) {
  size_t split = path.find('/');
  if (split == std::string::npos) split = path.size();
  std::string dir;
  if (split == 1) {
    if (!home) Raise("TCL VALUE PATH HOMELESS", "couldn't find HOME environment variable to expand path");
    dir = Joined(*home);
  } else {
    std::string user = path.substr(1, split - 1);
    std::optional<std::string> found = UserHome(user);
    if (!found) Raise("TCL VALUE PATH NOUSER", "user \"" + user + "\" doesn't exist");
    dir = *found;
  }
  if (split == path.size()) return dir;
  std::string rest = path.substr(split + 1);
  return Joined(dir.empty() ? rest : dir + "/" + rest);
}

bool SeparatorOrEnd(char c) { return c == '/' || c == '\0'; }

// The "." and ".." steps of an absolute path taken away, as Tcl takes them
// (TclFSNormalizeAbsolutePath, Unix): before a "..", the path so far is read
// as a link and, where it is one, replaced by its target (joined to its
// directory when relative) before its last name goes.  The string steps are
// Tcl's own, quirks included: "/./a" gives "//a", and a link to ".." steps up
// from the link's own directory.
std::string WithoutDots(const Disk& disk, std::string path) {
  auto at = [&](size_t i) { return i < path.size() ? path[i] : '\0'; };
  size_t sep = 0;
  bool first = true;
  std::optional<std::string> out;  // unset while the path needs no change
  auto start = [&]() -> std::string& {
    if (!out) out = path.substr(0, sep);
    if (out->empty()) out->push_back(path[sep]);
    return *out;
  };
  while (at(sep) != '\0') {
    size_t old = sep;
    if (!first) ++sep;
    while (at(sep) != '\0' && at(sep) != '/') ++sep;
    if (at(sep) == '\0' || at(sep + 1) == '\0') {
      if (out) out->append(path, old, sep - old);
      break;
    }
    if (at(sep + 1) == '.') {
      if (out) {
        out->append(path, old, sep - old);
        old = sep;
      }
      // One step after another while the next name starts with a dot, as
      // long as each is "." or ".."; any other name goes on as a name.
      bool stepped = false;
      while (true) {
        if (SeparatorOrEnd(at(sep + 2))) {
          start();
          sep += 2;
        } else if (at(sep + 2) == '.' && SeparatorOrEnd(at(sep + 3))) {
          std::string& s = start();
          std::string target;
          if (disk.ReadLink(s, target) == 0 && !target.empty()) {
            if (target[0] != '/' && target[0] != '~') {
              s.resize(s.rfind('/') + 1);
              s += target;
            } else {
              s = target;
            }
          }
          ptrdiff_t len = static_cast<ptrdiff_t>(s.size());
          while (--len >= 0) {
            if (SeparatorOrEnd(s[static_cast<size_t>(len)])) {
              s.resize(len ? static_cast<size_t>(len) : 1);
              break;
            }
          }
          sep += 3;
          if (len == 0 && at(sep) != '\0') s.clear();
        } else {
          break;
        }
        old = sep;
        if (at(sep) == '\0' || at(sep + 1) != '.') {
          stepped = true;
          break;
        }
      }
      if (stepped) continue;
    }
    first = false;
    if (out) out->append(path, old, sep - old);
  }
  return out ? std::move(*out) : path;
}

// ResolvePath of path into out, with one copy of the names still to walk.
int Resolve(const Disk& disk, std::string_view path, std::string& out) {
  if (path.empty()) return ENOENT;
  out = path[0] == '/' ? std::string() : disk.CurrentDir();
  if (out == "/") out.clear();
  std::string rest(path), target;
  FileInfo info;
  int links = 0;
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    std::string_view name(rest.data() + at, end - at);
    // What follows a name (even a trailing separator) needs a directory.
    bool more = end < rest.size();
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      out.resize(out.empty() ? 0 : out.rfind('/'));
      continue;
    }
    size_t keep = out.size();
    out += '/';
    out += name;
    if (int err = disk.Stat(out, false, info)) return err;
    if (info.kind == FileInfo::kLink) {
      if (++links > 40) return ELOOP;
      if (int err = disk.ReadLink(out, target)) return err;
      if (target.empty()) return ENOENT;
      out.resize(target[0] == '/' ? 0 : keep);
      rest = more ? target + rest.substr(at - 1) : target;
      at = 0;
      continue;
    }
    if (info.kind != FileInfo::kDirectory && more) return ENOTDIR;
  }
  if (out.empty()) out = "/";
  return 0;
}

// The links of an absolute path without "." and ".." steps resolved, as
// Tcl's native normalization resolves them (TclpObjNormalizePath): all but
// the last name where that much exists, else as far as the path exists;
// where even that cannot be resolved, the path stays as it is.
std::string Resolved(const Disk& disk, std::string path) {
  size_t from = !path.empty() && path[0] == '/' ? 1 : 0;
  size_t checkpoint = 0;
  std::string real;
  size_t last = path.rfind('/');
  bool whole = false;
  if (last != std::string::npos && last >= from && Resolve(disk, std::string_view(path).substr(0, last), real) == 0 &&
      (path[0] == '/' || real[0] != '/')) {
    checkpoint = last;
    whole = true;
  }
  if (!whole) {
    for (size_t i = from; i < path.size(); ++i) {
      if (path[i] != '/' || i == 0) continue;
      if (disk.Access(path.substr(0, i), F_OK) != 0) break;
      checkpoint = i;
    }
    if (checkpoint == 0 || Resolve(disk, std::string_view(path).substr(0, checkpoint), real) != 0) return path;
  }
  if (real.size() == checkpoint && path.compare(0, checkpoint, real) == 0) return path;
  real.append(path, checkpoint);
  return real;
}

}  // namespace

std::optional<std::string> ProcessHome() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home);
}

int ResolvePath(const Disk& disk, const std::string& path, std::string& real) { return Resolve(disk, path, real); }

std::string NormalizePath(const Disk& disk, const std::string& given, const std::string& base,
                          const std::optional<std::string>& home) {
  std::string_view path(given);
  path = path.substr(0, path.find('\0'));
  std::string full;
  if (!path.empty() && path[0] == '~') {
    full = Tilde(std::string(path), home);
    // Tcl's answer for a home of "" itself.
    if (full.empty()) return full;
    if (full[0] != '/') full = disk.CurrentDir() + "/" + full;
  } else if (path.empty() || path[0] != '/') {
    full = base.empty() ? disk.CurrentDir() : base;
    full += '/';
    full += path;
    if (full[0] != '/') full = disk.CurrentDir() + "/" + full;
  } else {
    full = path;
  }
  return Resolved(disk, WithoutDots(disk, Joined(std::move(full))));
}

}  // namespace wendle
