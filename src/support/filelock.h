// Exclusive locks between concurrent runs (flock), for read-modify-write of
// shared files: the user configuration and the files that replace rewrites.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "support/disk.h"

namespace wendle {

/// Called once when a lock is not granted within a second, with the name
/// of what is locked, before waiting on; prints "waiting for the lock on ...".
using LockWaitNotice = std::function<void(const std::string& what)>;

class FileLock {
 public:
  /// Locks the lock file at lock_path on disk, creating it empty (0666 less
  /// the umask) if missing; "what" names the protected file in the notice.
  /// Fails with a POSIX failure when the lock file cannot be made or opened:
  /// couldn't open "<lock_path>": <reason>.  A disk without descriptors
  /// gives the file without a lock.
  static std::unique_ptr<FileLock> OnLockFile(Disk& disk, const std::string& lock_path, const std::string& what,
                                              const LockWaitNotice& notice);

 private:
  explicit FileLock(std::unique_ptr<DiskReader> file) : file_(std::move(file)) {}
  std::unique_ptr<DiskReader> file_;  ///< open while the lock lasts
};

/// A file open for reading under a lock of its own, for a change that
/// replaces it by a new one (a rename over it).
struct LockedFile {
  /// Open at its start; the lock lasts while it is.
  std::unique_ptr<DiskReader> reader;
  FileInfo info;      ///< the open file's
  bool link = false;  ///< the path names it through a symbolic link
};

/// Opens the file at path on disk (links followed) and locks it: the lock is
/// taken on the file that the path names once the lock is held, so a run
/// that waited while another replaced the file locks the new one.  A disk
/// without descriptors, which no other process reaches, takes no lock.
/// Fails with a POSIX failure when the file cannot be opened.
LockedFile OpenLocked(const Disk& disk, const std::string& path, const std::string& what,
                      const LockWaitNotice& notice);

}  // namespace wendle
