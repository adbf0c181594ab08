#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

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

// Writes bytes to a new temporary file beside target and renames it over target.
// The file gets the given permission bits, else those of the old file.
void AtomicReplace(const std::string& target, const std::string& bytes, int given_mode = -1) {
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
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = (dir.empty() ? std::string() : dir.string() + "/") + "." + path.filename().string() +
          ".tmp" + std::to_string(rd() % 1000000000u);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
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

// Where a path is a symbolic link, the file the link finally names.
std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

}  // namespace

std::string ReadFile(const std::string& path) { return TranslateLineEnds(ReadBinary(path)); }

void WriteFile(const std::string& path, const std::string& text) {
  std::string target = LinkTarget(path);
  std::error_code ec;
  if (fs::is_regular_file(target, ec) && SameText(target, text)) return;
  AtomicReplace(target, text);
}

void WriteBinary(const std::string& path, const std::string& bytes) {
  std::string target = LinkTarget(path);
  std::error_code ec;
  if (fs::is_regular_file(target, ec)) {
    if (ReadBinary(target) == bytes) return;
  }
  AtomicReplace(target, bytes);
}

void CopyFile(const std::string& from, const std::string& to) {
  std::string bytes = ReadBinary(from);
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) RaisePosix(errno, "couldn't open \"" + from + "\": ");
  AtomicReplace(to, bytes, static_cast<int>(st.st_mode & 07777));
}

void LinkOrCopyFile(const std::string& from, const std::string& to) {
  fs::path dir = fs::path(to).parent_path();
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = (dir.empty() ? std::string() : dir.string() + "/") + "." +
                      fs::path(to).filename().string() + ".tmp" + std::to_string(rd() % 1000000000u);
    if (::link(from.c_str(), tmp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      if (errno == EPERM || errno == EXDEV || errno == EMLINK || errno == ENOTSUP) break;
      RaisePosix(errno, "couldn't write \"" + to + "\": ");
    }
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      RaisePosix(err, "couldn't write \"" + to + "\": ");
    }
    return;
  }
  CopyFile(from, to);
}

}  // namespace wendle
