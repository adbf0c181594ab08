// A file system held in memory, for the tests of what modules do on a disk:
// directories, files with their permission bits, symbolic and hard
// links, a current directory and a umask, and failures injected where a real
// disk would give them.  Files may be read on several threads while nothing
// changes the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/disk.h"

namespace wendle::testing {

class MemoryDisk : public Disk {
 public:
  /// An empty root directory, which is the current directory; umask 022.
  MemoryDisk();

  /// A file at path holding bytes, with its missing directories; an existing
  /// file gets the bytes and mode in place (as an editor saving over it).
  void AddFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
  /// A symbolic link at path to target, with its missing directories.
  void AddLink(const std::string& path, const std::string& target);
  void SetCurrentDir(const std::string& dir);
  void SetUmask(unsigned mask) { umask_ = mask; }

  /// The bytes of the file at path, links followed; none for no file there.
  std::optional<std::string> Read(const std::string& path) const;
  /// The permission bits of the file at path, links followed (0 for none).
  unsigned Mode(const std::string& path) const;
  /// When the file at path last changed, on a clock that every change of a
  /// file's content or mode advances (0 for none).
  uint64_t MTime(const std::string& path) const;
  /// The names in dir, sorted.
  std::vector<std::string> Names(const std::string& dir) const;

  /// The calls that can be made to fail.
  enum class Op {
    kMakeDirs, kCreate, kWrite, kFinish, kRename, kExchange, kLink, kRemove, kStat, kList, kOpen, kRead,
    kReadLink, kAccess, kSetMode,
  };
  /// The next call of op fails with err; a write first puts the first after
  /// bytes of what it is given into the file, as a disk that fills up does.
  void FailNext(Op op, int err, size_t after = 0);
  /// Every call of op on path (as the caller names it, after lexical
  /// normalisation) fails with err, as a file or directory without
  /// permissions does for anyone but root; a read of such a file fails once
  /// it is open.
  void Deny(const std::string& path, Op op, int err = EACCES);

  int Stat(const std::string& path, bool follow, FileInfo& info) const override;
  int ReadLink(const std::string& path, std::string& target) const override;
  /// Any use of an existing file is allowed, as for root, unless Deny refuses it.
  int Access(const std::string& path, int how) const override;
  int RealPath(const std::string& path, std::string& real) const override;
  std::string CurrentDir() const override;
  unsigned Umask() const override { return umask_; }
  int MakeDirs(const std::string& dir) override;
  int List(const std::string& dir, std::vector<std::string>& names) const override;
  int Open(const std::string& path, std::unique_ptr<DiskReader>& reader) const override;
  int Create(const std::string& path, std::unique_ptr<DiskWriter>& writer) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Exchange(const std::string& a, const std::string& b) override;
  int Link(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int RemoveDir(const std::string& path) override;
  int SetMode(const std::string& path, unsigned mode) override;

 private:
  class Writer;
  struct Node {
    FileInfo::Kind kind = FileInfo::kRegular;
    std::string data;  ///< a file's bytes, a link's target
    unsigned mode = 0644;
    uint64_t mtime = 0;
    int names = 1;                        ///< hard links to a file
    std::map<std::string, int> entries;   ///< a directory's
    int parent = 0;                       ///< a directory's
    std::string name;                     ///< a directory's name in its parent
  };
  /// Where a path leads: the directory holding the entry, the entry's name
  /// there, and its node (-1 where nothing is there yet).
  struct Where {
    int dir = 0;
    std::string name;
    int node = -1;
  };
  struct Fault {
    int err = 0;
    size_t after = 0;
  };

  int Walk(const std::string& path, bool follow_last, Where& where) const;
  int Find(const std::string& path, bool follow, int& node) const;
  FileInfo InfoOf(int node) const;
  std::string PathOf(int dir) const;
  int NewNode(Node node);
  void Unname(int node);
  /// The injected failure of op, taken; 0 when none.
  int Take(Op op, size_t* after = nullptr) const;
  /// The failure Deny set for op on path; 0 when none.
  int Denied(const std::string& path, Op op) const;

  std::map<int, Node> nodes_;
  int next_ = 1;
  int cwd_ = 0;
  unsigned umask_ = 022;
  uint64_t clock_ = 0;
  mutable std::map<Op, Fault> faults_;
  mutable std::mutex faults_mutex_;  ///< readers on several threads take faults
  std::map<std::pair<std::string, Op>, int> denied_;
};

}  // namespace wendle::testing
