/*
 * Resolves the destination through its symbolic links once, in the constructor, and works on that
 * resolved path from then on. The caller writes through the descriptor and then calls Commit once,
 * which compares, sets permissions, closes and renames, in that order. A descriptor of -1 means
 * nothing is left to clean up, so the destructor acts only while Commit has not run.
 */
#include "archive/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>

#include "support/failure.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

[[noreturn]] void Fail(int err, const std::string& path) {
  Raise("ZIP", "couldn't write \"" + path + "\": " + std::strerror(err));
}

// The file a path names once symbolic links are followed, as far as they lead.
std::string Target(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p;
    fs::path link = fs::read_symlink(p, ec);
    if (ec) return p;
    // A relative link counts from the directory holding it: /a/b pointing to ../c gives /a/../c.
    p = link.is_absolute() ? link.string() : (fs::path(p).parent_path() / link).string();
  }
  return p;
}

bool SameContent(int a, const std::string& path) {
  int b = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (b < 0) return false;
  struct stat sa {}, sb {};
  bool same = ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  off_t at = 0;
  while (same) {
    // pread takes its own offset, so the comparison starts at byte 0 wherever the caller's writes
    // left the file position.
    ssize_t n = ::pread(a, x.data(), x.size(), at);
    ssize_t m = ::pread(b, y.data(), y.size(), at);
    if (n < 0 || n != m) same = false;
    else if (n == 0) break;
    else same = std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) == 0;
    at += n;
  }
  ::close(b);
  return same;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : target_(Target(path)) {
  fs::path dir = fs::path(target_).parent_path();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) Fail(ec.value(), path);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = (dir.empty() ? std::string() : dir.string() + "/") + "." + fs::path(target_).filename().string() +
            ".tmp" + std::to_string(rd() % 1000000000u);
    // O_EXCL makes a name already in use fail with EEXIST, and the loop then draws another number.
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) return;
    if (errno != EEXIST) Fail(errno, path);
  }
  Fail(EEXIST, path);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_.c_str());
  }
}

void OutputFile::Commit(std::optional<unsigned> mode) {
  if (SameContent(fd_, target_)) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    if (mode) ::chmod(target_.c_str(), *mode);
    return;
  }
  struct stat old {};
  unsigned bits = 0;
  if (mode) {
    bits = *mode;
  } else if (::stat(target_.c_str(), &old) == 0) {
    bits = old.st_mode & 07777;
  } else {
    // The umask can be read only by setting it, so it is put back at once; 022 gives 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    bits = 0666 & ~mask;
  }
  int err = ::fchmod(fd_, bits) != 0 ? errno : 0;
  // Closing comes before the rename because close can still report a write error, and the old file
  // must then stay in place.
  if (::close(fd_) != 0 && !err) err = errno;
  if (err) {
    fd_ = -1;
    ::unlink(temp_.c_str());
    Fail(err, target_);
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_.c_str());
    Fail(err, target_);
  }
}

}  // namespace wendle
