// Exclusive locks between concurrent runs (flock), for read-modify-write of
// shared files: the user configuration and the files that replace rewrites.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace wendle {

/// Called once when a lock is not granted within a second, with the name
/// of what is locked, before waiting on; prints "waiting for the lock on ...".
using LockWaitNotice = std::function<void(const std::string& what)>;

class FileLock {
 public:
  /// Locks the lock file at lock_path, creating it (0666 less the umask) if
  /// missing; "what" names the protected file in the notice.  Fails with a
  /// POSIX failure when the lock file cannot be opened.
  static std::unique_ptr<FileLock> OnLockFile(const std::string& lock_path, const std::string& what,
                                              const LockWaitNotice& notice);
  /// Locks the file at path itself, for a change that replaces the file by a
  /// new one (a rename over it): the lock is taken on the file that the path
  /// names once the lock is held, so a run that waited while another replaced
  /// the file locks the new one.  Fails with a POSIX failure when the file
  /// cannot be opened.
  static std::unique_ptr<FileLock> OnFile(const std::string& path, const std::string& what,
                                          const LockWaitNotice& notice);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace wendle
