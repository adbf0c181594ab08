#include "support/filelock.h"

#include <sys/file.h>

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

std::unique_ptr<FileLock> FileLock::OnLockFile(Disk& disk, const std::string& lock_path, const std::string& what,
                                               const LockWaitNotice& notice) {
  auto fail = [&](int err) { RaisePosix(err, "couldn't open \"" + lock_path + "\": "); };
  std::unique_ptr<DiskReader> file;
  int err = disk.Open(lock_path, file);
  if (err == ENOENT) {
    // Made empty; another run may make it first, and its file is as good.
    std::unique_ptr<DiskWriter> made;
    err = disk.Create(lock_path, made);
    if (err == 0) err = made->Finish(0666 & ~disk.Umask(), nullptr);
    if (err != 0 && err != EEXIST) fail(err);
    err = disk.Open(lock_path, file);
  }
  if (err) fail(err);
  // flock takes a descriptor open for reading as well as one for writing.
  if (int fd = file->Descriptor(); fd >= 0) Acquire(fd, what, notice);
  return std::unique_ptr<FileLock>(new FileLock(std::move(file)));
}

LockedFile OpenLocked(const Disk& disk, const std::string& path, const std::string& what,
                      const LockWaitNotice& notice) {
  bool waited = false;
  auto fail = [&](int err) { RaisePosix(err, "couldn't open \"" + path + "\": "); };
  for (;;) {
    LockedFile file;
    if (int err = disk.Open(path, file.reader)) fail(err);
    if (int fd = file.reader->Descriptor(); fd >= 0) {
      Acquire(fd, what, waited ? LockWaitNotice() : LockWaitNotice([&](const std::string& w) {
        waited = true;
        if (notice) notice(w);
      }));
    }
    if (int err = file.reader->Info(file.info)) fail(err);
    // The file is still the one at the path: ours.  Otherwise the holder
    // before us replaced it; lock the new one.
    FileInfo now;
    if (int err = disk.Stat(path, false, now)) fail(err);
    file.link = now.kind == FileInfo::kLink;
    if (file.link) {
      if (int err = disk.Stat(path, true, now)) fail(err);
    }
    if (now.dev == file.info.dev && now.ino == file.info.ino) return file;
  }
}

}  // namespace wendle
