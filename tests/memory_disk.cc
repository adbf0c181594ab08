/*
 * Keeps a file tree in memory so that code written against a disk interface can be tested, with
 * errors planted where a test wants them. The tree is a table of numbered nodes in which
 * directories map names to numbers, so several names can share one node. Paths are resolved by
 * Walk, either directly or through Find, and failures come back as errno values. Operations that
 * can be made to fail first ask Take for a one-time fault, and some then ask Denied for a lasting
 * one tied to a path. Readers hold a copy of the bytes, while writers reach their node by number.
 * Times come from a counter that advances with changes, not from a real clock.
 */
#include "memory_disk.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <stdexcept>

namespace wendle::testing {

namespace {

// Empty and "." components are dropped, so "/a//./b/" gives a, b. A ".." is kept, because its
// meaning depends on the directory Walk has reached by then. A leading or trailing slash leaves no
// trace here, so Walk checks for those itself.
std::deque<std::string> Parts(const std::string& path) {
  std::deque<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  return parts;
}

// Serves a snapshot: the bytes are held by value, so later writes to the node don't show. An error
// given at construction is returned by every read, as a negative errno value.
class Reader : public DiskReader {
 public:
  Reader(std::string bytes, const FileInfo& info, int err)
      : bytes_(std::move(bytes)), info_(info), directory_(info.kind == FileInfo::kDirectory), err_(err) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  int Info(FileInfo& info) const override {
    info = info_;
    return 0;
  }
  ssize_t Read(char* buf, size_t n) override {
    // Opening a directory works and only reading it fails, and this error wins over a planted one.
    if (directory_) return -EISDIR;
    if (err_) return -err_;
    ssize_t got = ReadAt(buf, n, at_);
    if (got > 0) at_ += static_cast<size_t>(got);
    return got;
  }
  ssize_t ReadAt(char* buf, size_t n, uint64_t offset) override {
    if (directory_) return -EISDIR;
    if (err_) return -err_;
    // An offset at or past the end reads as end of file. The test is also needed because
    // std::string::copy throws when the offset is beyond the size.
    if (offset >= bytes_.size()) return 0;
    return static_cast<ssize_t>(bytes_.copy(buf, n, static_cast<size_t>(offset)));
  }

 private:
  std::string bytes_;
  FileInfo info_;
  bool directory_;
  int err_;
  size_t at_ = 0;
};

}  // namespace

// Holds the node's number, not its path, so a file renamed while being written still receives its
// bytes. Once its last name is gone the node is erased and Write returns EBADF. The writer refers
// to the disk, which must outlive it.
class MemoryDisk::Writer : public DiskWriter {
 public:
  Writer(MemoryDisk& disk, int node) : disk_(disk), node_(node) {}
  ~Writer() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int Write(std::string_view bytes) override {
    auto it = disk_.nodes_.find(node_);
    if (it == disk_.nodes_.end()) return EBADF;
    size_t after = 0;
    int err = disk_.Take(Op::kWrite, &after);
    // A failing write can still leave a part behind: with after at 3, writing "hello" appends
    // "hel" and returns the error.
    if (err) bytes = bytes.substr(0, std::min(after, bytes.size()));
    it->second.data.append(bytes);
    it->second.mtime = ++disk_.clock_;
    return err;
  }
  int Finish(unsigned mode, const FileInfo*) override {
    // The planted error comes before anything is changed, so on this failure the descriptor's
    // bytes are not yet appended and the mode stays as it was.
    if (int err = disk_.Take(Op::kFinish)) return err;
    if (int err = TakeDescribed()) return err;
    auto it = disk_.nodes_.find(node_);
    if (it != disk_.nodes_.end()) it->second.mode = mode & 07777;
    return 0;
  }
  /// A file of the process's own, which a library may write into as it
  /// would into the real one; its bytes join the file when it is finished.
  int Descriptor() const override {
    // Made on first request and then reused. If creation fails, fd_ stays -1 and the next call
    // tries again.
    if (fd_ < 0) fd_ = ::memfd_create("memory disk file", MFD_CLOEXEC);
    return fd_;
  }

 private:
  // Appends what was written through the descriptor.
  int TakeDescribed() {
    if (fd_ < 0) return 0;
    std::string bytes;
    char buf[65536];
    // Reading by explicit offset starts at byte 0 wherever the descriptor's own position was left
    // by whoever wrote to it.
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      // The descriptor stays open on this path, and the destructor closes it.
      if (n < 0) return errno;
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      at += n;
    }
    ::close(fd_);
    // Marks the descriptor as gone, so that the destructor doesn't close it twice and another
    // Finish doesn't append the bytes again.
    fd_ = -1;
    // Going through Write means that a planted kWrite fault also hits bytes written by descriptor.
    // They land after everything passed to Write directly.
    return Write(bytes);
  }

  MemoryDisk& disk_;
  int node_;
  mutable int fd_ = -1;
};

// The root is node 0, a number that Walk starts from for absolute paths and PathOf stops at.
MemoryDisk::MemoryDisk() {
  Node root;
  root.kind = FileInfo::kDirectory;
  root.mode = 0755;
  nodes_[0] = root;
}

// Stores and stamps the node but gives it no place in the tree; the caller must enter the returned
// number in a directory.
int MemoryDisk::NewNode(Node node) {
  node.mtime = ++clock_;
  nodes_[next_] = std::move(node);
  return next_++;
}

// Called when a directory entry for the node is removed or about to be replaced; it doesn't touch
// the entry itself. A file whose count is 2 drops to 1 and stays, and at 0 it is erased. A
// directory has just one name, so it goes at once.
void MemoryDisk::Unname(int node) {
  Node& n = nodes_.at(node);
  if (n.kind == FileInfo::kDirectory || --n.names == 0) nodes_.erase(node);
}

// Uses up the fault planted for op, if there is one, so the call after it succeeds again. The
// value behind after is written only when a fault was found.
int MemoryDisk::Take(Op op, size_t* after) const {
  // The lock covers the fault table, which const methods change too. It does not cover the nodes
  // or the clock.
  std::lock_guard<std::mutex> hold(faults_mutex_);
  auto it = faults_.find(op);
  if (it == faults_.end()) return 0;
  Fault fault = it->second;
  faults_.erase(it);
  if (after) *after = fault.after;
  return fault.err;
}

void MemoryDisk::FailNext(Op op, int err, size_t after) {
  std::lock_guard<std::mutex> hold(faults_mutex_);
  // One fault is kept per operation, so planting a second before the first is used replaces it.
  faults_[op] = Fault{err, after};
}

// Unlike a fault from FailNext, this one is not used up. Paths are compared as normalized text, so
// "/a/../b" matches "/b", but another route to the same file, such as a link or a relative path,
// does not. It takes effect only in operations that call Denied; Create, Rename and Remove, for
// example, do not.
void MemoryDisk::Deny(const std::string& path, Op op, int err) {
  denied_[{std::filesystem::path(path).lexically_normal().string(), op}] = err;
}

int MemoryDisk::Denied(const std::string& path, Op op) const {
  if (denied_.empty()) return 0;
  auto it = denied_.find({std::filesystem::path(path).lexically_normal().string(), op});
  return it == denied_.end() ? 0 : it->second;
}

// Follows path from the root or the current directory, a component at a
// time, as the system does: a link met on the way (or at the end, when
// follow_last or a trailing slash asks for it) is replaced by its target,
// and ".." leads to the parent of the directory reached so far.
int MemoryDisk::Walk(const std::string& path, bool follow_last, Where& where) const {
  if (path.empty()) return ENOENT;
  std::deque<std::string> rest = Parts(path);
  bool want_dir = path.back() == '/';
  int dir = path[0] == '/' ? 0 : cwd_;
  int links = 0;
  where = Where{nodes_.at(dir).parent, nodes_.at(dir).name, dir};
  while (!rest.empty()) {
    std::string part = rest.front();
    rest.pop_front();
    const Node& d = nodes_.at(dir);
    if (d.kind != FileInfo::kDirectory) return ENOTDIR;
    if (part == "..") {
      dir = d.parent;
      where = Where{nodes_.at(dir).parent, nodes_.at(dir).name, dir};
      continue;
    }
    auto entry = d.entries.find(part);
    if (entry == d.entries.end()) {
      // A missing component in the middle is an error, but a missing last one is a success with
      // node -1. The directory and name left in where then tell callers such as Create where to
      // put the new entry.
      if (!rest.empty()) return ENOENT;
      where = Where{dir, part, -1};
      return 0;
    }
    const Node& n = nodes_.at(entry->second);
    if (n.kind == FileInfo::kLink && (!rest.empty() || follow_last || want_dir)) {
      // Ends loops: a link that points to itself is replaced 40 times, and the 41st meeting gives
      // ELOOP.
      if (++links > 40) return ELOOP;
      std::deque<std::string> target = Parts(n.data);
      // The target goes in front of what is left: with "z" still to come, a link to "x/y" leaves
      // x, y, z. For a relative target dir stays at the directory that holds the link.
      rest.insert(rest.begin(), target.begin(), target.end());
      if (n.data[0] == '/') dir = 0;
      where = Where{nodes_.at(dir).parent, nodes_.at(dir).name, dir};
      continue;
    }
    where = Where{dir, part, entry->second};
    if (n.kind == FileInfo::kDirectory) dir = entry->second;
    else if (!rest.empty()) return ENOTDIR;
  }
  // A missing last component passes even with a trailing slash, which lets MakeDirs create
  // "/a/b/".
  if (want_dir && where.node >= 0 && nodes_.at(where.node).kind != FileInfo::kDirectory) return ENOTDIR;
  return 0;
}

int MemoryDisk::Find(const std::string& path, bool follow, int& node) const {
  Where where;
  if (int err = Walk(path, follow, where)) return err;
  // Walk counts a missing last component as success, so it is turned into an error here.
  if (where.node < 0) return ENOENT;
  node = where.node;
  return 0;
}

// Climbs from the directory to the root, putting each name in front: "/b", then "/a/b". Valid for
// directories only, since the parent and name fields are kept up for them and not for files, which
// may have several names.
std::string MemoryDisk::PathOf(int dir) const {
  std::string path;
  for (; dir != 0; dir = nodes_.at(dir).parent) path = "/" + nodes_.at(dir).name + path;
  return path.empty() ? "/" : path;
}

void MemoryDisk::AddFile(const std::string& path, const std::string& bytes, unsigned mode) {
  // The result is not checked: a bare file name has an empty parent, for which MakeDirs returns
  // ENOENT although the file can be added. If a needed directory is missing, the Walk below fails
  // and throws. This call uses up a planted kMakeDirs fault, so plant that after the files are
  // laid out.
  MakeDirs(std::filesystem::path(path).parent_path().string());
  Where where;
  // A link at the end is followed, so adding through a link to a missing file creates the target.
  if (Walk(path, true, where) != 0) throw std::runtime_error("cannot add " + path);
  if (where.node >= 0) {
    Node& n = nodes_.at(where.node);
    n.data = bytes;
    n.mode = mode;
    n.mtime = ++clock_;
    return;
  }
  Node n;
  n.data = bytes;
  n.mode = mode;
  nodes_.at(where.dir).entries[where.name] = NewNode(n);
}

void MemoryDisk::AddLink(const std::string& path, const std::string& target) {
  MakeDirs(std::filesystem::path(path).parent_path().string());
  Where where;
  if (Walk(path, false, where) != 0 || where.node >= 0) throw std::runtime_error("cannot add " + path);
  Node n;
  n.kind = FileInfo::kLink;
  n.data = target;
  n.mode = 0777;
  nodes_.at(where.dir).entries[where.name] = NewNode(n);
}

void MemoryDisk::SetCurrentDir(const std::string& dir) {
  int node = 0;
  if (Find(dir, true, node) != 0 || nodes_.at(node).kind != FileInfo::kDirectory)
    throw std::runtime_error("no directory " + dir);
  cwd_ = node;
}

// Like Mode, MTime and Names, this asks neither Take nor Denied, so a test can inspect the result
// without using up a fault or being refused.
std::optional<std::string> MemoryDisk::Read(const std::string& path) const {
  int node = 0;
  if (Find(path, true, node) != 0 || nodes_.at(node).kind != FileInfo::kRegular) return std::nullopt;
  return nodes_.at(node).data;
}

unsigned MemoryDisk::Mode(const std::string& path) const {
  int node = 0;
  return Find(path, true, node) == 0 ? nodes_.at(node).mode : 0;
}

uint64_t MemoryDisk::MTime(const std::string& path) const {
  int node = 0;
  return Find(path, true, node) == 0 ? nodes_.at(node).mtime : 0;
}

std::vector<std::string> MemoryDisk::Names(const std::string& dir) const {
  std::vector<std::string> names;
  int node = 0;
  if (Find(dir, true, node) == 0 && nodes_.at(node).kind == FileInfo::kDirectory)
    for (const auto& entry : nodes_.at(node).entries) names.push_back(entry.first);
  return names;
}

int MemoryDisk::Stat(const std::string& path, bool follow, FileInfo& info) const {
  // Planted errors come before the lookup, so they are returned even when the path doesn't exist.
  // A one-time fault is used up first, leaving the denial for later calls.
  if (int err = Take(Op::kStat)) return err;
  if (int err = Denied(path, Op::kStat)) return err;
  int node = 0;
  if (int err = Find(path, follow, node)) return err;
  info = InfoOf(node);
  return 0;
}

FileInfo MemoryDisk::InfoOf(int node) const {
  const Node& n = nodes_.at(node);
  FileInfo info;
  info.kind = n.kind;
  info.mode = n.mode;
  info.size = n.data.size();
  info.mtime = static_cast<int64_t>(n.mtime);
  // The counter is treated as whole seconds: a time of 3 becomes 3000000000 ns. The change time
  // always equals the modification time.
  info.mtime_ns = info.ctime_ns = info.mtime * 1000000000;
  info.dev = 1;
  // Adding one keeps the root, node 0, from having inode number 0. Names joined by Link share a
  // node and so report the same number.
  info.ino = static_cast<uint64_t>(node) + 1;
  info.links = static_cast<uint64_t>(n.names);
  return info;
}

int MemoryDisk::ReadLink(const std::string& path, std::string& target) const {
  if (int err = Take(Op::kReadLink)) return err;
  if (int err = Denied(path, Op::kReadLink)) return err;
  int node = 0;
  if (int err = Find(path, false, node)) return err;
  if (nodes_.at(node).kind != FileInfo::kLink) return EINVAL;
  target = nodes_.at(node).data;
  return 0;
}

// The requested access is ignored and only existence is checked; a refusal has to be set up with
// Deny or FailNext.
int MemoryDisk::Access(const std::string& path, int) const {
  if (int err = Take(Op::kAccess)) return err;
  if (int err = Denied(path, Op::kAccess)) return err;
  int node = 0;
  return Find(path, true, node);
}

int MemoryDisk::RealPath(const std::string& path, std::string& real) const {
  Where where;
  if (int err = Walk(path, true, where)) return err;
  if (where.node < 0) return ENOENT;
  if (nodes_.at(where.node).kind == FileInfo::kDirectory) {
    real = PathOf(where.node);
  } else {
    // A file doesn't know its own name, so the path is built from where Walk ended. If /l links to
    // /d/f, that is directory /d and name f. The root is special-cased to avoid "//f".
    std::string dir = PathOf(where.dir);
    real = (dir == "/" ? "" : dir) + "/" + where.name;
  }
  return 0;
}

std::string MemoryDisk::CurrentDir() const { return PathOf(cwd_); }

int MemoryDisk::MakeDirs(const std::string& dir) {
  if (int err = Take(Op::kMakeDirs)) return err;
  Where where;
  int err = Walk(dir, true, where);
  // Here ENOENT means that a directory before the last is missing, so the parent is made first.
  // With an empty tree, "/a/b/c" recurses down to "/a", which Walk can place under the root, and
  // the others are created on the way back.
  if (err == ENOENT) {
    std::string parent = std::filesystem::path(dir).parent_path().string();
    // Stops the recursion when the path has no parent left to make.
    if (parent.empty() || parent == dir) return ENOENT;
    if ((err = MakeDirs(parent))) return err;
    err = Walk(dir, true, where);
  }
  if (err) return err;
  if (where.node >= 0) return nodes_.at(where.node).kind == FileInfo::kDirectory ? 0 : ENOTDIR;
  Node n;
  n.kind = FileInfo::kDirectory;
  n.mode = 0755;
  n.parent = where.dir;
  n.name = where.name;
  nodes_.at(where.dir).entries[where.name] = NewNode(n);
  return 0;
}

int MemoryDisk::List(const std::string& dir, std::vector<std::string>& names) const {
  if (int err = Take(Op::kList)) return err;
  if (int err = Denied(dir, Op::kList)) return err;
  int node = 0;
  if (int err = Find(dir, true, node)) return err;
  if (nodes_.at(node).kind != FileInfo::kDirectory) return ENOTDIR;
  for (const auto& entry : nodes_.at(node).entries) names.push_back(entry.first);
  return 0;
}

int MemoryDisk::Open(const std::string& path, std::unique_ptr<DiskReader>& reader) const {
  if (int err = Take(Op::kOpen)) return err;
  if (int err = Denied(path, Op::kOpen)) return err;
  int node = 0;
  if (int err = Find(path, true, node)) return err;
  const Node& n = nodes_.at(node);
  // A read fault is taken at opening and stored in the reader. It therefore hits the next file
  // opened, not a reader that already exists.
  int read_err = Take(Op::kRead);
  if (!read_err) read_err = Denied(path, Op::kRead);
  reader = std::make_unique<Reader>(n.data, InfoOf(node), read_err);
  return 0;
}

int MemoryDisk::Create(const std::string& path, std::unique_ptr<DiskWriter>& writer) {
  if (int err = Take(Op::kCreate)) return err;
  Where where;
  // A link at the end is not followed, so even one whose target is missing counts as existing and
  // gives EEXIST.
  if (int err = Walk(path, false, where)) return err;
  if (where.node >= 0 || where.name.empty()) return EEXIST;
  Node n;
  n.mode = 0600;
  int node = NewNode(n);
  // The name is visible at once, with mode 0600 until Finish sets the final one.
  nodes_.at(where.dir).entries[where.name] = node;
  writer = std::make_unique<Writer>(*this, node);
  return 0;
}

int MemoryDisk::Rename(const std::string& from, const std::string& to) {
  if (int err = Take(Op::kRename)) return err;
  Where a, b;
  if (int err = Walk(from, false, a)) return err;
  if (a.node < 0 || a.name.empty()) return ENOENT;
  if (int err = Walk(to, false, b)) return err;
  if (b.name.empty()) return EBUSY;
  bool moving_dir = nodes_.at(a.node).kind == FileInfo::kDirectory;
  // Two names of the same file: nothing is done and both names remain, as POSIX rename requires.
  if (b.node == a.node) return 0;
  if (b.node >= 0) {
    const Node& old = nodes_.at(b.node);
    bool onto_dir = old.kind == FileInfo::kDirectory;
    if (onto_dir && !moving_dir) return EISDIR;
    if (!onto_dir && moving_dir) return ENOTDIR;
    if (onto_dir && !old.entries.empty()) return ENOTEMPTY;
    // Only the replaced node's count is dropped here; its entry is overwritten below. All checks
    // come before this, so a refused rename leaves the tree unchanged.
    Unname(b.node);
  }
  nodes_.at(a.dir).entries.erase(a.name);
  nodes_.at(b.dir).entries[b.name] = a.node;
  if (moving_dir) {
    // PathOf and ".." rely on these fields, so a moved directory must have them updated.
    nodes_.at(a.node).parent = b.dir;
    nodes_.at(a.node).name = b.name;
  }
  return 0;
}

int MemoryDisk::Exchange(const std::string& a, const std::string& b) {
  if (int err = Take(Op::kExchange)) return err;
  Where x, y;
  if (int err = Walk(a, false, x)) return err;
  if (int err = Walk(b, false, y)) return err;
  if (x.node < 0 || y.node < 0) return ENOENT;
  if (nodes_.at(x.node).kind == FileInfo::kDirectory || nodes_.at(y.node).kind == FileInfo::kDirectory)
    return ENOTSUP;  // not needed here
  // Only the numbers under the two names change places. Contents, modes and times stay with their
  // nodes, and an open writer keeps writing to the same node under its new name.
  std::swap(nodes_.at(x.dir).entries[x.name], nodes_.at(y.dir).entries[y.name]);
  return 0;
}

int MemoryDisk::Link(const std::string& from, const std::string& to) {
  if (int err = Take(Op::kLink)) return err;
  int node = 0;
  // A link given as from is not followed, so the new name refers to the link itself.
  if (int err = Find(from, false, node)) return err;
  if (nodes_.at(node).kind == FileInfo::kDirectory) return EPERM;
  Where where;
  if (int err = Walk(to, false, where)) return err;
  if (where.node >= 0 || where.name.empty()) return EEXIST;
  nodes_.at(where.dir).entries[where.name] = node;
  ++nodes_.at(node).names;
  return 0;
}

int MemoryDisk::Remove(const std::string& path) {
  if (int err = Take(Op::kRemove)) return err;
  Where where;
  if (int err = Walk(path, false, where)) return err;
  if (where.node < 0) return ENOENT;
  if (nodes_.at(where.node).kind == FileInfo::kDirectory) return EISDIR;
  nodes_.at(where.dir).entries.erase(where.name);
  Unname(where.node);
  return 0;
}

int MemoryDisk::RemoveDir(const std::string& path) {
  // Shares its operation with Remove, so one planted kRemove fault hits whichever of the two is
  // called first.
  if (int err = Take(Op::kRemove)) return err;
  Where where;
  if (int err = Walk(path, false, where)) return err;
  if (where.node < 0) return ENOENT;
  if (where.name.empty()) return EBUSY;
  const Node& dir = nodes_.at(where.node);
  if (dir.kind != FileInfo::kDirectory) return ENOTDIR;
  if (!dir.entries.empty()) return ENOTEMPTY;
  nodes_.at(where.dir).entries.erase(where.name);
  Unname(where.node);
  return 0;
}

int MemoryDisk::SetMode(const std::string& path, unsigned mode) {
  if (int err = Take(Op::kSetMode)) return err;
  if (int err = Denied(path, Op::kSetMode)) return err;
  int node = 0;
  if (int err = Find(path, true, node)) return err;
  nodes_.at(node).mode = mode & 07777;
  // InfoOf takes the change time from mtime, so a mode change moves both.
  nodes_.at(node).mtime = ++clock_;
  return 0;
}

}  // namespace wendle::testing
