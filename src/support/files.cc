#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <signal.h>

#include <algorithm>

#include "support/failure.h"
#include "support/tcl.h"

namespace fs = std::filesystem;

namespace wendle {

void RaisePosix(int err, const std::string& message_prefix) {
  tcl::InitLibrary();
  std::string reason = Tcl_ErrnoMsg(err);
  errno = err;  // Tcl_ErrnoId names the current errno
  std::string code = std::string("POSIX ") + Tcl_ErrnoId() + " " + tcl::QuoteElement(reason);
  throw Failure(code, message_prefix + reason);
}

std::string ReadBinary(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaisePosix(errno, "couldn't open \"" + path + "\": ");
  std::string out;
  // Room for the whole file at once: growing by doubling would briefly hold
  // a large file two or three times over.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      RaisePosix(err, "error reading \"" + path + "\": ");
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

std::string TranslateLineEnds(std::string raw) {
  if (raw.find('\r') == std::string::npos) return raw;
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// A writer's temporary file beside a target: ".<prefix>.tmp<pid>", with
// at most 32 bytes of the target's name (cut at a character boundary) so that
// the longest name the file system allows still has room for it.
std::string TempName(const std::string& name) {
  size_t cut = std::min<size_t>(name.size(), 32);
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return "." + name.substr(0, cut) + ".tmp" + std::to_string(::getpid());
}

std::string InDir(const fs::path& dir, const std::string& name) {
  return dir.empty() ? name : (dir / name).string();
}

// Creates the temporary file for a target named name in dir, exclusively; a
// file of that name can only be left over from a killed process with our
// pid, so it is removed once.  -1 with errno set on failure.
int OpenTemp(const fs::path& dir, const std::string& name, std::string& tmp) {
  tmp = InDir(dir, TempName(name));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  return fd;
}

bool ProcessGone(const std::string& digits) {
  if (digits.size() > 9) return true;
  pid_t pid = static_cast<pid_t>(std::stol(digits));
  if (pid <= 0) return true;
  if (pid == ::getpid()) return false;  // one of ours, in use right now
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

bool IsTempName(const std::string& name) {
  if (name.size() < 7 || name[0] != '.') return false;
  size_t at = name.rfind(".tmp");
  if (at == std::string::npos || at < 2 || at + 4 == name.size()) return false;
  return std::all_of(name.begin() + static_cast<long>(at) + 4, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// Removes the temporary files that killed runs left in dir: regular files
// named like ours whose process is gone, beside a file whose name they start.
// Those beside nothing yet are returned, for the write that makes their file.
std::vector<std::string> SweepStale(const fs::path& dir) {
  std::vector<std::string> pending;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  for (const auto& name : names) {
    if (!IsTempName(name)) continue;
    size_t at = name.rfind(".tmp");
    std::string prefix = name.substr(1, at - 1);
    if (!ProcessGone(name.substr(at + 4))) continue;
    bool beside = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
      return other != name && !IsTempName(other) && other.compare(0, prefix.size(), prefix) == 0;
    });
    std::string path = InDir(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (beside) ::unlink(path.c_str());
    else pending.push_back(name);
  }
  return pending;
}

// After a write of the file named name in dir: sweeps the directory of stale
// temporary files at the scope's first write there, and removes those that
// belong to this file.
void Swept(const WriteScope& scope, const fs::path& dir, const std::string& name) {
  std::lock_guard<std::mutex> hold(scope.SweepMutex());
  bool first = false;
  std::vector<std::string>& pending = scope.Pending(dir.string(), first);
  if (first) pending = SweepStale(dir);
  for (auto it = pending.begin(); it != pending.end();) {
    std::string prefix = it->substr(1, it->rfind(".tmp") - 1);
    if (name.compare(0, prefix.size(), prefix) == 0) {
      ::unlink(InDir(dir, *it).c_str());
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
}

// Writes bytes to a new temporary file beside target and renames it over target.
// The file gets the given permission bits, else those of the old file.
void AtomicReplace(const WriteScope& scope, const std::string& target, const std::string& bytes,
                   int given_mode = -1) {
  fs::path path(target);
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) RaisePosix(ec.value(), "can't create directory \"" + dir.string() + "\": ");
  }
  struct stat st {};
  bool existed = ::stat(target.c_str(), &st) == 0;
  mode_t mode;
  if (given_mode >= 0) {
    mode = static_cast<mode_t>(given_mode);
  } else if (existed) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  std::string tmp;
  int fd = OpenTemp(dir, path.filename().string(), tmp);
  if (fd < 0) RaisePosix(errno, "couldn't open \"" + target + "\": ");
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      RaisePosix(err, "error writing \"" + target + "\": ");
    }
    off += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    RaisePosix(err, "error writing \"" + target + "\": ");
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    RaisePosix(err, "couldn't write \"" + target + "\": ");
  }
  Swept(scope, dir, path.filename().string());
}

// True when the file's text, after line-end translation, equals text.  Reads
// the file a block at a time, so a large page is never held twice.
bool SameText(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaisePosix(errno, "couldn't open \"" + path + "\": ");
  struct stat st {};
  // Translation only ever shortens a text.
  if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < text.size()) {
    ::close(fd);
    return false;
  }
  char buf[65536];
  size_t pos = 0;
  bool after_cr = false, same = true;
  while (same) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      RaisePosix(err, "error reading \"" + path + "\": ");
    }
    if (n == 0) break;
    const char* p = buf;
    const char* end = buf + n;
    if (after_cr && p < end) {
      after_cr = false;
      if (*p == '\n') ++p;
    }
    while (same && p < end) {
      // Compare up to the next CR in one go; a CR (with the LF after it) is one LF.
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
      size_t span = static_cast<size_t>((cr ? cr : end) - p);
      same = pos + span <= text.size() && std::memcmp(text.data() + pos, p, span) == 0;
      pos += span;
      p += span;
      if (!same || !cr) break;
      same = pos < text.size() && text[pos] == '\n';
      ++pos;
      ++p;
      if (p == end) after_cr = true;
      else if (*p == '\n') ++p;
    }
  }
  ::close(fd);
  return same && pos == text.size();
}

}  // namespace

WriteScope::WriteScope(std::string dir) : root_(std::move(dir)) {
  std::error_code ec;
  fs::path abs = fs::absolute(root_, ec);
  fs::path real = ec ? fs::path(root_) : fs::weakly_canonical(abs, ec);
  real_root_ = (ec ? abs : real).lexically_normal().string();
  while (real_root_.size() > 1 && real_root_.back() == '/') real_root_.pop_back();
}

std::string WriteScope::Resolve(const std::string& path) const {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  // The longest existing part is resolved by the system, links and ".."
  // included; the rest does not exist, so it holds no links.  A dangling link
  // at the end is replaced rather than followed, so it stays where it is.
  fs::path real = fs::weakly_canonical(abs, ec);
  std::string r = (ec ? abs.lexically_normal() : real.lexically_normal()).string();
  bool inside = r == real_root_ || real_root_ == "/" ||
                (r.size() > real_root_.size() && r.compare(0, real_root_.size(), real_root_) == 0 &&
                 r[real_root_.size()] == '/');
  if (!inside) {
    if (r == path) Fatal("Refusing to write \"" + path + "\", outside \"" + root_ + "\"");
    Fatal("Refusing to write \"" + path + "\": it leads to \"" + r + "\", outside \"" + root_ + "\"");
  }
  return r;
}

std::string ReadFile(const std::string& path) { return TranslateLineEnds(ReadBinary(path)); }

void WriteFile(const WriteScope& scope, const std::string& path, const std::string& text) {
  std::string target = scope.Resolve(path);
  std::error_code ec;
  if (fs::is_regular_file(target, ec) && SameText(target, text)) return;
  AtomicReplace(scope, target, text);
}

void WriteBinary(const WriteScope& scope, const std::string& path, const std::string& bytes) {
  std::string target = scope.Resolve(path);
  std::error_code ec;
  if (fs::is_regular_file(target, ec)) {
    if (ReadBinary(target) == bytes) return;
  }
  AtomicReplace(scope, target, bytes);
}

void CopyFile(const WriteScope& scope, const std::string& from, const std::string& to) {
  // The copy replaces a link at to, so only its directory must be in scope.
  fs::path dest(to);
  std::string dir = scope.Resolve(dest.parent_path().empty() ? "." : dest.parent_path().string());
  std::string target = InDir(dir, dest.filename().string());
  std::string bytes = ReadBinary(from);
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) RaisePosix(errno, "couldn't open \"" + from + "\": ");
  AtomicReplace(scope, target, bytes, static_cast<int>(st.st_mode & 07777));
}

void LinkOrCopyFile(const WriteScope& scope, const std::string& from, const std::string& to) {
  fs::path dest(to);
  fs::path dir = scope.Resolve(dest.parent_path().empty() ? "." : dest.parent_path().string());
  std::string target = InDir(dir, dest.filename().string());
  struct stat a {}, b {};
  // Already another name of the same file: nothing to do (a rename between two
  // names of one file would do nothing and leave the temporary name behind).
  if (::stat(from.c_str(), &a) == 0 && ::lstat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    return;
  std::string tmp = InDir(dir, TempName(dest.filename().string()));
  int rc = ::link(from.c_str(), tmp.c_str());
  if (rc != 0 && errno == EEXIST) {
    ::unlink(tmp.c_str());
    rc = ::link(from.c_str(), tmp.c_str());
  }
  if (rc != 0) {
    int err = errno;
    if (err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP) {
      CopyFile(scope, from, target);
      return;
    }
    RaisePosix(err, "couldn't write \"" + to + "\": ");
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    RaisePosix(err, "couldn't write \"" + to + "\": ");
  }
  ::unlink(tmp.c_str());  // left where the target named the same file after all
  Swept(scope, dir, dest.filename().string());
}

std::vector<std::string> ListEntries(const std::string& dir, const std::string& pattern, char type) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  if (ec) return out;
  for (fs::directory_iterator it(real, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name[0] == '.' && pattern[0] != '.') continue;
    if (!tcl::StringMatch(pattern, name)) continue;
    std::error_code tec;
    if (type == 'f' && !fs::is_regular_file(it->path(), tec)) continue;
    if (type == 'd' && !fs::is_directory(it->path(), tec)) continue;
    out.push_back((real / name).string());
  }
  return out;
}

std::vector<std::string>& WriteScope::Pending(const std::string& dir, bool& first) const {
  auto [it, inserted] = swept_.try_emplace(dir);
  first = inserted;
  return it->second;
}

}  // namespace wendle
