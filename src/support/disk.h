// The file system as every module sees it: the few primitives that reads,
// listings, metadata and the safe, change-only writer of support/files.h are
// built from.  RealDisk() is the system's; tests give a run (and a WriteScope)
// an in-memory one instead, which can fail where a real disk would (a full
// disk halfway through a write, a rename refused, a file or directory that
// cannot be read or examined).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wendle {

/// What a stat tells the writer about a path.
struct FileInfo {
  enum Kind { kRegular, kDirectory, kLink, kOther };
  Kind kind = kOther;
  unsigned mode = 0;  ///< permission bits (07777)
  uint64_t size = 0;
  int64_t mtime = 0;  ///< seconds since the epoch
  int64_t mtime_ns = 0, ctime_ns = 0;  ///< modification and change times, nanoseconds since the epoch
  uint64_t dev = 0, ino = 0;
  uint32_t uid = 0, gid = 0;
  uint64_t links = 1;  ///< names of the file (hard links)
};

/// An open file being read, from its start.
class DiskReader {
 public:
  virtual ~DiskReader() = default;
  /// The size of the file, -1 where it cannot be told.
  virtual int64_t Size() const = 0;
  /// Up to n bytes into buf: their count, 0 at the end, or -errno.
  virtual ssize_t Read(char* buf, size_t n) = 0;
  /// Up to n bytes from offset into buf, as Read gives them, leaving the
  /// position of Read as it was; for readers of one file on several threads.
  virtual ssize_t ReadAt(char* buf, size_t n, uint64_t offset) = 0;
  /// What a stat of the open file tells: 0 or errno.
  virtual int Info(FileInfo& info) const = 0;
  /// The open file's descriptor, for a lock on it; -1 on a disk without
  /// descriptors.
  virtual int Descriptor() const { return -1; }
};

/// A file just created for writing; closed (and left in place) when dropped.
class DiskWriter {
 public:
  virtual ~DiskWriter() = default;
  /// Writes all of bytes: 0, or the errno of a write that failed (some of the
  /// bytes may be in the file then).
  virtual int Write(std::string_view bytes) = 0;
  /// Gives the file the permission bits and closes it: 0 or errno.  With
  /// `like` (the file it replaces), the file gets that one's owner too where
  /// the process may give it (as root); elsewhere it stays the process's.
  virtual int Finish(unsigned mode, const FileInfo* like) = 0;
  /// The open file's descriptor, for a library that writes into it (the zip
  /// writer); -1 on a disk without descriptors.
  virtual int Descriptor() const { return -1; }
};

/// Every primitive returns 0 or the errno of its failure, as the system
/// call would; paths are as the process would pass them (relative ones to
/// the current directory).
class Disk {
 public:
  virtual ~Disk() = default;
  /// The file at path, the final symbolic link followed when follow.
  virtual int Stat(const std::string& path, bool follow, FileInfo& info) const = 0;
  /// The target of the symbolic link at path, as the link holds it.
  virtual int ReadLink(const std::string& path, std::string& target) const = 0;
  /// Whether the process may use the file at path (links followed) as how
  /// asks: R_OK, W_OK, X_OK or F_OK of <unistd.h>, as access(2) tells.
  virtual int Access(const std::string& path, int how) const = 0;
  /// Stat of each of paths, as Stat tells it: errors[i] is its 0 or errno
  /// and infos[i] what it found.  The system's disk spreads a long list over
  /// several threads, each path of a directory after the first costing it
  /// only the last step of the lookup.
  virtual void StatEach(const std::vector<std::string>& paths, bool follow, std::vector<FileInfo>& infos,
                        std::vector<int>& errors) const;
  /// The absolute path of an existing file with every link, "." and ".."
  /// resolved.
  virtual int RealPath(const std::string& path, std::string& real) const = 0;
  /// The current directory, absolute.
  virtual std::string CurrentDir() const = 0;
  /// The permission bits a new file does not get.
  virtual unsigned Umask() const = 0;
  /// Creates dir and its missing parents.
  virtual int MakeDirs(const std::string& dir) = 0;
  /// The names in dir, without "." and "..", in the order of the listing.
  virtual int List(const std::string& dir, std::vector<std::string>& names) const = 0;
  /// Opens an existing file for reading, links followed.
  virtual int Open(const std::string& path, std::unique_ptr<DiskReader>& reader) const = 0;
  /// Creates a new file, mode 0600, failing with EEXIST when path is taken.
  virtual int Create(const std::string& path, std::unique_ptr<DiskWriter>& writer) = 0;
  /// Renames from over to, atomically.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  /// Swaps the files that two existing names name, atomically; ENOTSUP where
  /// the file system cannot.
  virtual int Exchange(const std::string& a, const std::string& b) = 0;
  /// Makes to another name of the file from (a hard link).
  virtual int Link(const std::string& from, const std::string& to) = 0;
  /// Removes the name of a file (not a directory).
  virtual int Remove(const std::string& path) = 0;
  /// Removes an empty directory.
  virtual int RemoveDir(const std::string& path) = 0;
  /// Gives the file at path (links followed) the permission bits (07777).
  virtual int SetMode(const std::string& path, unsigned mode) = 0;
};

/// The system's file system.
Disk& RealDisk();

/// Whether path names a regular file, links followed; false where it cannot be told.
bool IsFile(const Disk& disk, const std::string& path);
/// Whether path names a directory, links followed; false where it cannot be told.
bool IsDirectory(const Disk& disk, const std::string& path);
/// Whether anything is at path, a dangling link included.
bool Exists(const Disk& disk, const std::string& path);

}  // namespace wendle
