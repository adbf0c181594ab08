/*
 * Implements the disk primitives with system calls, returning a failure as its errno value. Open
 * and Create wrap a new descriptor in a reader or writer that owns it and closes it when
 * destroyed. Stats of a path, of an open file and of a whole list all pass through Fill, the one
 * place where a struct stat becomes a FileInfo. A long list is split among threads that write to
 * separate slots of result vectors sized beforehand. The helpers at the end need only Disk::Stat,
 * so they work on any other disk as well.
 */
#include "support/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace wendle {
namespace {

FileInfo::Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileInfo::kRegular;
  if (S_ISDIR(mode)) return FileInfo::kDirectory;
  if (S_ISLNK(mode)) return FileInfo::kLink;
  return FileInfo::kOther;
}

// The cast comes before the multiplication, so the product has 64 bits even where time_t is
// narrower: 2 s and 5 ns give 2000000005.
int64_t Nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

void Fill(const struct stat& st, FileInfo& info) {
  info.kind = KindOf(st.st_mode);
  // Drops the file type, which kind already holds, and keeps the set-id and sticky bits: 0100644
  // becomes 0644.
  info.mode = st.st_mode & 07777;
  info.size = static_cast<uint64_t>(st.st_size);
  info.mtime = st.st_mtime;
  info.mtime_ns = Nanos(st.st_mtim);
  info.ctime_ns = Nanos(st.st_ctim);
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.links = st.st_nlink;
}

// The process's own user and group, asked once: nothing here changes them.
uid_t OwnUser() {
  static const uid_t uid = ::geteuid();
  return uid;
}
gid_t OwnGroup() {
  static const gid_t gid = ::getegid();
  return gid;
}

class RealReader : public DiskReader {
 public:
  explicit RealReader(int fd) : fd_(fd) {}
  ~RealReader() override { ::close(fd_); }
  int64_t Size() const override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  ssize_t Read(char* buf, size_t n) override {
    while (true) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return got;
      // A signal that came before any data only restarts the call; other errors are negated so
      // that they cannot be taken for a count.
      if (errno != EINTR) return -errno;
    }
  }
  ssize_t ReadAt(char* buf, size_t n, uint64_t offset) override {
    while (true) {
      ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno != EINTR) return -errno;
    }
  }
  int Info(FileInfo& info) const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    Fill(st, info);
    return 0;
  }
  int Descriptor() const override { return fd_; }

 private:
  int fd_;
};

class RealWriter : public DiskWriter {
 public:
  explicit RealWriter(int fd) : fd_(fd) {}
  ~RealWriter() override {
    // Finish leaves -1 here. Closing the old number again could hit a descriptor opened elsewhere
    // since.
    if (fd_ >= 0) ::close(fd_);
  }
  int Write(std::string_view bytes) override {
    size_t off = 0;
    while (off < bytes.size()) {
      // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
      // other 6 from offset 4. Empty input makes no call and succeeds.
      ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      off += static_cast<size_t>(n);
    }
    return 0;
  }
  int Finish(unsigned mode, const FileInfo* like) override {
    // Before the mode: a change of owner clears the set-id bits.  A refusal
    // only means that the process may not give the file away, so the file
    // stays its own.
    if (like && (like->uid != OwnUser() || like->gid != OwnGroup())) {
      int refused = ::fchown(fd_, static_cast<uid_t>(like->uid), static_cast<gid_t>(like->gid));
      static_cast<void>(refused);
    }
    int err = ::fchmod(fd_, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    // The close happens even after a failed fchmod, and its own error is reported only when there
    // is no earlier one.
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    return err;
  }
  int Descriptor() const override { return fd_; }

 private:
  int fd_;
};

// On failure info stays as the caller passed it.
int StatPath(const std::string& path, bool follow, FileInfo& info) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
  Fill(st, info);
  return 0;
}

// Stats paths[from, to), looking each directory up once: the paths of one
// directory stand together in a sorted listing.
void StatRange(const std::vector<std::string>& paths, size_t from, size_t to, bool follow,
               std::vector<FileInfo>& infos, std::vector<int>& errors) {
  // The directory opened last and its descriptor, kept from one path to the next; -1 means that
  // none is open.
  std::string dir;
  int dirfd = -1;
  for (size_t i = from; i < to; ++i) {
    const std::string& path = paths[i];
    const size_t slash = path.rfind('/');
    // These paths do not split into a directory and a name: "/etc" would leave an empty directory
    // and "d0/" an empty name. They are looked up whole.
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
      errors[i] = StatPath(path, follow, infos[i]);
      continue;
    }
    // The open directory serves again only if it equals the part before the last slash: after
    // "d1/f1", "d1/f2" reuses it while "d10/f1" opens another. After a failed open the next path
    // tries afresh.
    if (dirfd < 0 || path.compare(0, slash, dir) != 0 || dir.size() != slash) {
      if (dirfd >= 0) ::close(dirfd);
      dir.assign(path, 0, slash);
      // O_PATH asks for no read permission on the directory, so one that may be searched but not
      // listed still works here, as it does for a plain stat.
      dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    struct stat st {};
    if (dirfd < 0) {
      // The full lookup gives this path the same errno that Stat would, such as ENOTDIR for a name
      // below a regular file.
      errors[i] = StatPath(path, follow, infos[i]);
    } else if (::fstatat(dirfd, path.c_str() + slash + 1, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      errors[i] = errno;
    } else {
      Fill(st, infos[i]);
      errors[i] = 0;
    }
  }
  if (dirfd >= 0) ::close(dirfd);
}

// Below this many paths a list is stated on the calling thread; above it,
// by threads that take this many paths at a time.
constexpr size_t kStatAlone = 1024;
constexpr size_t kStatShare = 256;
// Counts the calling thread too, so at most seven helpers start.
constexpr unsigned kStatThreads = 8;

class Real : public Disk {
 public:
  int Stat(const std::string& path, bool follow, FileInfo& info) const override {
    return StatPath(path, follow, info);
  }
  void StatEach(const std::vector<std::string>& paths, bool follow, std::vector<FileInfo>& infos,
                std::vector<int>& errors) const override {
    // Both vectors get their full size before a thread starts. Each thread then writes only to the
    // indexes it claimed, and nothing reallocates under another.
    infos.assign(paths.size(), FileInfo());
    errors.assign(paths.size(), 0);
    if (paths.size() < kStatAlone) return StatRange(paths, 0, paths.size(), follow, infos, errors);
    std::atomic<size_t> next {0};
    auto share = [&] {
      // Each fetch_add claims a different block. With 2103 paths the starts are 0, 256 and so on
      // to 2048, where the min cuts the block at 2103; a later claim lies past the end and stops
      // its thread.
      for (size_t at; (at = next.fetch_add(kStatShare)) < paths.size();)
        StatRange(paths, at, std::min(paths.size(), at + kStatShare), follow, infos, errors);
    };
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one
    // thread.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, kStatThreads);
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < n; ++i) {
      try {
        helpers.emplace_back(share);
      } catch (const std::system_error&) {
        break;  // fewer helpers; this thread does the rest
      }
    }
    share();
    // The helpers hold references to the local counter and the caller's vectors, so they must end
    // before this returns.
    for (auto& t : helpers) t.join();
  }
  int ReadLink(const std::string& path, std::string& target) const override {
    std::string buf(256, '\0');
    while (true) {
      ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
      if (n < 0) return errno;
      // readlink does not say when it cuts a target short, so only a count below the buffer size
      // proves it complete. A target of 256 bytes fills the first buffer and is read again with
      // 512.
      if (static_cast<size_t>(n) < buf.size()) {
        buf.resize(static_cast<size_t>(n));
        target = std::move(buf);
        return 0;
      }
      buf.resize(buf.size() * 2);  // cut short: the link may be longer
    }
  }
  int Access(const std::string& path, int how) const override {
    return ::access(path.c_str(), how) == 0 ? 0 : errno;
  }
  int RealPath(const std::string& path, std::string& real) const override {
    // Given no buffer, realpath allocates the result with malloc, hence the free below.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return errno;
    real = resolved;
    std::free(resolved);
    return 0;
  }
  std::string CurrentDir() const override {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    return ec ? std::string() : cwd;
  }
  unsigned Umask() const override {
    // The system tells the mask only in exchange for a new one, so it is set to 0 and put back at
    // once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
  int MakeDirs(const std::string& dir) override {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A directory that already exists is no error to create_directories, so it gives 0.
    return ec ? ec.value() : 0;
  }
  // Appends to names without clearing it, and names read before a failure stay there.
  int List(const std::string& dir, std::vector<std::string>& names) const override {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return errno;
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    // Taken before closedir, which may set errno itself.
    int err = errno;
    ::closedir(d);
    return err;
  }
  int Open(const std::string& path, std::unique_ptr<DiskReader>& reader) const override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    reader = std::make_unique<RealReader>(fd);
    return 0;
  }
  int Create(const std::string& path, std::unique_ptr<DiskWriter>& writer) override {
    // O_EXCL refuses even a dangling link at path. The mode keeps other users out until Finish
    // sets the final one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    writer = std::make_unique<RealWriter>(fd);
    return 0;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  int Exchange(const std::string& a, const std::string& b) override {
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
    // An older kernel or a file system without the call says so in one of these.
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? ENOTSUP : errno;
#else
    return ENOTSUP;
#endif
  }
  int Link(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  int Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }
  int RemoveDir(const std::string& path) override { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }
  int SetMode(const std::string& path, unsigned mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
  }
};

}  // namespace

Disk& RealDisk() {
  // Built on the first call, so static objects elsewhere can use it during start-up. It has no
  // fields, so sharing it shares no state.
  static Real disk;
  return disk;
}

// The plain version for a disk that does not override it: one Stat after another on the calling
// thread.
void Disk::StatEach(const std::vector<std::string>& paths, bool follow, std::vector<FileInfo>& infos,
                    std::vector<int>& errors) const {
  infos.assign(paths.size(), FileInfo());
  errors.assign(paths.size(), 0);
  for (size_t i = 0; i < paths.size(); ++i) errors[i] = Stat(paths[i], follow, infos[i]);
}

namespace {
// Links are followed, so a link counts as what it points to, and a dangling one matches no kind.
bool KindIs(const Disk& disk, const std::string& path, FileInfo::Kind kind) {
  FileInfo info;
  return disk.Stat(path, true, info) == 0 && info.kind == kind;
}
}  // namespace

bool IsFile(const Disk& disk, const std::string& path) { return KindIs(disk, path, FileInfo::kRegular); }

bool IsDirectory(const Disk& disk, const std::string& path) { return KindIs(disk, path, FileInfo::kDirectory); }

bool Exists(const Disk& disk, const std::string& path) {
  FileInfo info;
  return disk.Stat(path, false, info) == 0;
}

}  // namespace wendle
