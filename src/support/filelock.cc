#include "support/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/files.h"

namespace wendle {

namespace {

// Takes the lock on fd: at once when free, else after polling for a second,
// then with the notice, blocking.
void Acquire(int fd, const std::string& what, const LockWaitNotice& notice) {
  using Clock = std::chrono::steady_clock;
  auto give_up = Clock::now() + std::chrono::seconds(1);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) RaisePosix(errno, "couldn't lock \"" + what + "\": ");
    if (Clock::now() >= give_up) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  if (notice) notice(what);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) RaisePosix(errno, "couldn't lock \"" + what + "\": ");
  }
}

}  // namespace

std::unique_ptr<FileLock> FileLock::OnLockFile(const std::string& lock_path, const std::string& what,
                                               const LockWaitNotice& notice) {
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) RaisePosix(errno, "couldn't open \"" + lock_path + "\": ");
  std::unique_ptr<FileLock> lock(new FileLock(fd));
  Acquire(fd, what, notice);
  return lock;
}

std::unique_ptr<FileLock> FileLock::OnFile(const std::string& path, const std::string& what,
                                           const LockWaitNotice& notice) {
  bool waited = false;
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) RaisePosix(errno, "couldn't open \"" + path + "\": ");
    std::unique_ptr<FileLock> lock(new FileLock(fd));
    Acquire(fd, what, waited ? LockWaitNotice() : LockWaitNotice([&](const std::string& w) {
      waited = true;
      if (notice) notice(w);
    }));
    struct stat held, now;
    if (fstat(fd, &held) != 0) RaisePosix(errno, "couldn't open \"" + path + "\": ");
    // The file is still the one at the path: ours.  Otherwise the holder
    // before us replaced it; lock the new one.
    if (stat(path.c_str(), &now) != 0) RaisePosix(errno, "couldn't open \"" + path + "\": ");
    if (held.st_dev == now.st_dev && held.st_ino == now.st_ino) return lock;
  }
}

FileLock::~FileLock() { close(fd_); }

}  // namespace wendle
