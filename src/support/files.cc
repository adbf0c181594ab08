#include "support/files.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/failure.h"
#include "support/tcl.h"
#include "support/temps.h"

namespace fs = std::filesystem;

namespace wendle {

void RaisePosix(int err, const std::string& message_prefix) {
  tcl::InitLibrary();
  std::string reason = Tcl_ErrnoMsg(err);
  errno = err;  // Tcl_ErrnoId names the current errno
  std::string code = std::string("POSIX ") + Tcl_ErrnoId() + " " + tcl::QuoteElement(reason);
  throw Failure(code, message_prefix + reason);
}

void FatalPosix(int err, const std::string& message_prefix) {
  tcl::InitLibrary();
  Fatal(message_prefix + Tcl_ErrnoMsg(err));
}

bool StatFound(int err, const std::string& path) {
  if (err == ENOENT || err == ENOTDIR || err == ELOOP) return false;
  if (err) FatalPosix(err, "could not read \"" + path + "\": ");
  return true;
}

namespace {

// The whole file at path on disk.
std::string ReadAll(const Disk& disk, const std::string& path) {
  std::unique_ptr<DiskReader> in;
  if (int err = disk.Open(path, in)) RaisePosix(err, "couldn't open \"" + path + "\": ");
  return ReadOpen(*in, path, in->Size());
}

}  // namespace

std::string ReadOpen(DiskReader& in, const std::string& path, int64_t size) {
  // Room for the whole file and a byte more at once, so that a file takes
  // one read and the one that finds its end; growing by doubling would
  // briefly hold a large file two or three times over.
  std::string out(size > 0 ? static_cast<size_t>(size) + 1 : 65536, '\0');
  size_t have = 0;
  while (true) {
    if (have == out.size()) out.resize(out.size() * 2);
    ssize_t n = in.Read(out.data() + have, out.size() - have);
    if (n < 0) RaisePosix(static_cast<int>(-n), "error reading \"" + path + "\": ");
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return out;
}

std::string ReadBinary(const std::string& path, const Disk& disk) { return ReadAll(disk, path); }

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

namespace {

std::string InDir(const fs::path& dir, const std::string& name) {
  return dir.empty() ? name : (dir / name).string();
}

// Creates the temporary file tmp, exclusively; a file of that name can only
// be left over from a killed process with our pid, so it is removed once.
int CreateTemp(Disk& disk, const std::string& tmp, std::unique_ptr<DiskWriter>& out) {
  int err = disk.Create(tmp, out);
  if (err == EEXIST) {
    disk.Remove(tmp);
    err = disk.Create(tmp, out);
  }
  return err;
}

bool IsRegular(const Disk& disk, const std::string& path) {
  FileInfo info;
  return disk.Stat(path, true, info) == 0 && info.kind == FileInfo::kRegular;
}

// The path made absolute against the disk's current directory, as
// fs::absolute makes it; failed for an empty path or an unknown directory.
fs::path Absolute(const Disk& disk, const std::string& p, bool& failed) {
  fs::path path(p);
  failed = path.empty();
  if (failed || path.is_absolute()) return failed ? fs::path() : path;
  std::string cwd = disk.CurrentDir();
  failed = cwd.empty();
  return failed ? fs::path() : fs::path(cwd) / path;
}

// The longest existing leading part of p resolved by the disk, links and ".."
// included, with the rest (which does not exist, so holds no links) appended
// and normalized, as fs::weakly_canonical gives it.  failed where a part
// cannot be looked at (other than by not existing).
fs::path WeaklyCanonical(const Disk& disk, const fs::path& p, bool& failed) {
  enum { kThere, kMissing, kUnknown };
  auto status = [&](const fs::path& q) {
    FileInfo info;
    int err = disk.Stat(q.string(), true, info);
    return err == 0 ? kThere : (err == ENOENT || err == ENOTDIR) ? kMissing : kUnknown;
  };
  auto canonical = [&](const fs::path& q, fs::path& out) {
    std::string real;
    if (disk.RealPath(q.string(), real) != 0) return false;
    out = real;
    return true;
  };
  failed = false;
  fs::path result;
  int st = status(p);
  if (st != kMissing) {
    failed = st == kUnknown || !canonical(p, result);
    return failed ? fs::path() : result;
  }
  auto it = p.begin();
  for (; it != p.end(); ++it) {
    fs::path longer = result / *it;
    st = status(longer);
    if (st == kUnknown) {
      failed = true;
      return {};
    }
    if (st == kMissing) break;
    result = std::move(longer);
  }
  if (!result.empty()) {
    fs::path real;
    if (!canonical(result, real)) {
      failed = true;
      return {};
    }
    result = std::move(real);
  }
  for (; it != p.end(); ++it) result /= *it;
  return result.lexically_normal();
}

}  // namespace

namespace {

// Removes the temporary files that killed runs left in dir: regular files
// named like ours whose process is gone, beside a file whose name they start.
// Those beside nothing yet are returned, for the write that makes their file.
std::vector<std::string> SweepStale(Disk& disk, const fs::path& dir) {
  std::vector<std::string> pending;
  std::vector<std::string> names;
  disk.List(dir.empty() ? "." : dir.string(), names);  // a listing cut short sweeps what it gave
  for (const auto& name : names) {
    if (!IsTempName(name)) continue;
    std::string prefix = name.substr(1, name.rfind(".tmp") - 1);
    if (!IsStaleTemp(name)) continue;
    bool beside = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
      return other != name && !IsTempName(other) && other.compare(0, prefix.size(), prefix) == 0;
    });
    std::string path = InDir(dir, name);
    FileInfo info;
    if (disk.Stat(path, false, info) != 0 || info.kind != FileInfo::kRegular) continue;
    if (beside) disk.Remove(path);
    else pending.push_back(name);
  }
  return pending;
}

// After a write of the file named name in dir: sweeps the directory of stale
// temporary files at the scope's first write there, and removes those that
// belong to this file.
void Swept(const WriteScope& scope, const fs::path& dir, const std::string& name) {
  std::lock_guard<std::mutex> hold(scope.SweepMutex());
  bool first = false;
  std::vector<std::string>& pending = scope.Pending(dir.string(), first);
  if (first) pending = SweepStale(scope.disk(), dir);
  for (auto it = pending.begin(); it != pending.end();) {
    std::string prefix = it->substr(1, it->rfind(".tmp") - 1);
    if (name.compare(0, prefix.size(), prefix) == 0) {
      scope.disk().Remove(InDir(dir, *it));
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
}

// How AtomicReplace treats the file it replaces.
struct OldFile {
  /// Its stat, where the caller has just taken it (else it is taken here).
  const FileInfo* known = nullptr;
  /// It lives on under another name (a backup), so it is swapped out rather
  /// than renamed over: ext4 writes a file out at once when it is renamed
  /// over another, to guard against a power loss, which the backup guards
  /// against here.
  bool kept = false;
};

// Writes bytes to a new temporary file beside target and renames it over target.
// The file gets the given permission bits, else those of the old file.
void AtomicReplace(const WriteScope& scope, const std::string& target, const std::string& bytes,
                   int given_mode = -1, OldFile how = {}) {
  Disk& disk = scope.disk();
  fs::path path(target);
  fs::path dir = path.parent_path();
  FileInfo old;
  bool existed = how.known ? (old = *how.known, true) : disk.Stat(target, true, old) == 0;
  // A file that is there has its directory.
  if (!existed && !dir.empty()) {
    if (int err = disk.MakeDirs(dir.string()))
      RaisePosix(err, "can't create directory \"" + dir.string() + "\": ");
  }
  unsigned mode = given_mode >= 0 ? static_cast<unsigned>(given_mode)
                  : existed       ? old.mode
                                  : 0666 & ~disk.Umask();
  std::string tmp = InDir(dir, TempName(path.filename().string()));
  LiveTemp live(tmp);
  std::unique_ptr<DiskWriter> out;
  if (int err = CreateTemp(disk, tmp, out)) RaisePosix(err, "couldn't open \"" + target + "\": ");
  int err = out->Write(bytes);
  if (err == 0) err = out->Finish(mode, existed ? &old : nullptr);
  if (err != 0) {
    out.reset();
    disk.Remove(tmp);
    RaisePosix(err, "error writing \"" + target + "\": ");
  }
  err = how.kept ? disk.Exchange(tmp, target) : ENOTSUP;
  bool swapped = err == 0;
  if (err == ENOTSUP || err == ENOENT) err = disk.Rename(tmp, target);
  if (err != 0) {
    disk.Remove(tmp);
    RaisePosix(err, "couldn't write \"" + target + "\": ");
  }
  // After a swap the temporary name holds the old file, which the backup
  // keeps; one left behind goes with the next run's sweep.
  if (swapped) disk.Remove(tmp);
  Swept(scope, dir, path.filename().string());
}

// True when the file's text, after line-end translation, equals text.  Reads
// the file a block at a time, so a large page is never held twice.
bool SameText(const Disk& disk, const std::string& path, const std::string& text) {
  std::unique_ptr<DiskReader> in;
  if (int err = disk.Open(path, in)) RaisePosix(err, "couldn't open \"" + path + "\": ");
  // Translation only ever shortens a text.
  if (int64_t size = in->Size(); size >= 0 && static_cast<uint64_t>(size) < text.size()) return false;
  char buf[65536];
  size_t pos = 0;
  bool after_cr = false, same = true;
  while (same) {
    ssize_t n = in->Read(buf, sizeof buf);
    if (n < 0) RaisePosix(static_cast<int>(-n), "error reading \"" + path + "\": ");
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
  return same && pos == text.size();
}

}  // namespace

WriteScope::WriteScope(std::string dir, Disk& disk) : root_(std::move(dir)), disk_(&disk) {
  bool failed = false;
  fs::path abs = Absolute(disk, root_, failed);
  fs::path real = failed ? fs::path(root_) : WeaklyCanonical(disk, abs, failed);
  real_root_ = (failed ? abs : real).lexically_normal().string();
  while (real_root_.size() > 1 && real_root_.back() == '/') real_root_.pop_back();
  // The root is often the directory written in: it is resolved already.
  if (!failed) real_dirs_[abs.string()] = real_root_;
}

std::string WriteScope::RealDir(const std::string& dir, bool& failed) const {
  std::lock_guard<std::mutex> hold(*dirs_mutex_);
  auto it = real_dirs_.find(dir);
  if (it != real_dirs_.end()) return it->second;
  fs::path real = WeaklyCanonical(*disk_, dir, failed);
  if (failed) return {};
  return real_dirs_[dir] = real.lexically_normal().string();
}

std::string WriteScope::Resolve(const std::string& path) const { return Place(path, false); }

std::string WriteScope::ResolveEntry(const std::string& path) const { return Place(path, true); }

std::string WriteScope::Place(const std::string& path, bool no_link) const {
  bool failed = false;
  fs::path abs = Absolute(*disk_, path, failed);
  if (failed) abs = path;
  std::string r;
  {
    std::lock_guard<std::mutex> hold(*dirs_mutex_);
    auto it = real_dirs_.find(abs.string());
    if (it != real_dirs_.end()) r = it->second;
  }
  // Where the path names no link (or nothing), its real path is that of its
  // directory, resolved once for all the files written there.  A link is
  // followed a step at a time, each link read once, to a file placed so by
  // its own directory; where the links end in nothing, the first is replaced
  // where it is.
  fs::path at = abs;
  for (int step = 0; r.empty() && step < 40; ++step) {
    const std::string name = at.filename().string();
    if (name.empty() || name == "." || name == ".." || !at.has_parent_path()) break;
    FileInfo info;
    int err = no_link ? 0 : disk_->Stat(at.string(), false, info);
    if (step > 0 && err == ENOENT) at = abs;
    if (no_link || (err == 0 && info.kind != FileInfo::kLink) || err == ENOENT) {
      std::string dir = RealDir(at.parent_path().string(), failed);
      if (!failed) r = (dir == "/" ? "" : dir) + "/" + at.filename().string();
      break;
    }
    std::string target;
    if (err != 0 || disk_->ReadLink(at.string(), target) != 0 || target.empty()) break;
    at = target[0] == '/' ? fs::path(target) : at.parent_path() / target;
  }
  if (r.empty()) {
    // The longest existing part is resolved by the system, links and ".."
    // included; the rest does not exist, so it holds no links.  A dangling
    // link at the end is replaced rather than followed, so it stays where it is.
    fs::path real = WeaklyCanonical(*disk_, abs, failed);
    r = (failed ? abs.lexically_normal() : real.lexically_normal()).string();
  }
  bool inside = r == real_root_ || real_root_ == "/" ||
                (r.size() > real_root_.size() && r.compare(0, real_root_.size(), real_root_) == 0 &&
                 r[real_root_.size()] == '/');
  if (!inside) {
    if (r == path) Fatal("Refusing to write \"" + path + "\", outside \"" + root_ + "\"");
    Fatal("Refusing to write \"" + path + "\": it leads to \"" + r + "\", outside \"" + root_ + "\"");
  }
  return r;
}

std::string ReadFile(const std::string& path, const Disk& disk) { return TranslateLineEnds(ReadAll(disk, path)); }

void WriteFile(const WriteScope& scope, const std::string& path, const std::string& text) {
  std::string target = scope.Resolve(path);
  if (IsRegular(scope.disk(), target) && SameText(scope.disk(), target, text)) return;
  AtomicReplace(scope, target, text);
}

void WriteBinary(const WriteScope& scope, const std::string& path, const std::string& bytes) {
  std::string target = scope.Resolve(path);
  if (IsRegular(scope.disk(), target) && ReadAll(scope.disk(), target) == bytes) return;
  AtomicReplace(scope, target, bytes);
}

int RemoveTree(Disk& disk, const std::string& path) {
  FileInfo info;
  if (int err = disk.Stat(path, false, info)) return err;
  if (info.kind != FileInfo::kDirectory) return disk.Remove(path);
  std::vector<std::string> names;
  int first = disk.List(path, names);
  for (const auto& name : names) {
    int err = RemoveTree(disk, path + "/" + name);
    if (!first) first = err;
  }
  int err = disk.RemoveDir(path);
  return first ? first : err;
}

void CopyFile(const WriteScope& scope, const std::string& from, const std::string& to) {
  // The copy replaces a link at to, so only its directory must be in scope.
  fs::path dest(to);
  std::string dir = scope.Resolve(dest.parent_path().empty() ? "." : dest.parent_path().string());
  std::string target = InDir(dir, dest.filename().string());
  std::string bytes = ReadAll(scope.disk(), from);
  FileInfo info;
  if (int err = scope.disk().Stat(from, true, info)) RaisePosix(err, "couldn't open \"" + from + "\": ");
  AtomicReplace(scope, target, bytes, static_cast<int>(info.mode));
}

void ReplaceKeepingBackup(const WriteScope& scope, const std::string& path, const FileInfo& held, bool link,
                          const std::string& old, const std::string& backup, const std::string* text) {
  Disk& disk = scope.disk();
  // A link has its target written, which must stay in the scope; a file
  // that is no link needs only its directory resolved, once for all.
  std::string target = link ? scope.Resolve(path) : scope.ResolveEntry(path);
  // A link at the backup is replaced, not followed.
  std::string kept = scope.ResolveEntry(backup);
  fs::path dest(kept);
  if (!text) {
    // The file stays: the backup is a copy of its own.
    AtomicReplace(scope, kept, old, static_cast<int>(held.mode));
    return;
  }
  // The rename below gives the path a new file and leaves the old one to
  // the backup, so the backup can simply be another name of it.
  int err = disk.Link(target, kept);
  if (err == EEXIST) {
    // An earlier backup, replaced in one step through a temporary name,
    // unless it already is another name of the same file (a rename between
    // two names of one file would do nothing and leave the temporary name).
    FileInfo there;
    if (held.links > 1 && disk.Stat(kept, false, there) == 0 && there.dev == held.dev && there.ino == held.ino) {
      err = 0;
    } else {
      std::string tmp = InDir(dest.parent_path(), TempName(dest.filename().string()));
      LiveTemp live(tmp);
      err = disk.Link(target, tmp);
      if (err == EEXIST) {
        disk.Remove(tmp);
        err = disk.Link(target, tmp);
      }
      if (err == 0 && (err = disk.Rename(tmp, kept)) != 0) {
        disk.Remove(tmp);
        RaisePosix(err, "couldn't write \"" + backup + "\": ");
      }
    }
  }
  bool linked = err == 0;
  if (err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP) {
    // A file system without links: a copy with the same bits.
    AtomicReplace(scope, kept, old, static_cast<int>(held.mode));
  } else if (err != 0) {
    RaisePosix(err, "couldn't write \"" + backup + "\": ");
  } else {
    Swept(scope, dest.parent_path(), dest.filename().string());
  }
  AtomicReplace(scope, target, *text, -1, OldFile{&held, linked});
}

std::vector<std::string>& WriteScope::Pending(const std::string& dir, bool& first) const {
  auto [it, inserted] = swept_.try_emplace(dir);
  first = inserted;
  return it->second;
}


OutputFile::OutputFile(const WriteScope& scope, const std::string& path)
    : scope_(scope), target_(scope.Resolve(path)) {
  Disk& disk = scope_.disk();
  fs::path p(target_);
  std::string dir = p.parent_path().string();
  if (!dir.empty()) {
    if (int err = disk.MakeDirs(dir)) RaisePosix(err, "can't create directory \"" + dir + "\": ");
  }
  temp_ = InDir(dir, TempName(p.filename().string()));
  live_ = LiveTemp(temp_);
  if (int err = CreateTemp(disk, temp_, out_)) RaisePosix(err, "couldn't open \"" + target_ + "\": ");
}

OutputFile::~OutputFile() {
  if (!out_ && !finished_) return;  // committed
  out_.reset();
  scope_.disk().Remove(temp_);
}

int OutputFile::fd() const { return out_ ? out_->Descriptor() : -1; }

void OutputFile::Write(std::string_view bytes) {
  if (int err = out_->Write(bytes)) RaisePosix(err, "error writing \"" + target_ + "\": ");
}

namespace {

// Whether two files hold the same bytes.
bool SameBytes(const Disk& disk, const std::string& a, const std::string& b) {
  std::unique_ptr<DiskReader> x, y;
  if (disk.Open(a, x) != 0 || disk.Open(b, y) != 0) return false;
  if (x->Size() < 0 || x->Size() != y->Size()) return false;
  std::string bx(1 << 16, '\0'), by(1 << 16, '\0');
  while (true) {
    ssize_t n = x->Read(bx.data(), bx.size());
    if (n < 0) return false;
    // Reads of a regular file give all that is asked for until its end, but
    // a disk may give less: take the other's in as many reads as it needs.
    ssize_t m = 0;
    while (m < n) {
      ssize_t k = y->Read(by.data() + m, static_cast<size_t>(n - m));
      if (k <= 0) return false;
      m += k;
    }
    if (n == 0) {
      char extra;
      return y->Read(&extra, 1) == 0;
    }
    if (std::memcmp(bx.data(), by.data(), static_cast<size_t>(n)) != 0) return false;
  }
}

}  // namespace

void OutputFile::Commit(std::optional<unsigned> mode) {
  Disk& disk = scope_.disk();
  FileInfo old;
  bool existed = disk.Stat(target_, true, old) == 0 && old.kind == FileInfo::kRegular;
  unsigned bits = mode ? *mode : existed ? old.mode : 0666 & ~disk.Umask();
  finished_ = true;
  int err = out_->Finish(bits, existed ? &old : nullptr);
  out_.reset();
  if (err) RaisePosix(err, "error writing \"" + target_ + "\": ");
  fs::path p(target_);
  // An unchanged product keeps its modification time.
  if (existed && old.mode == bits && SameBytes(disk, temp_, target_)) {
    disk.Remove(temp_);
  } else if (int err = disk.Rename(temp_, target_)) {
    RaisePosix(err, "couldn't write \"" + target_ + "\": ");
  }
  finished_ = false;
  live_.Forget();
  Swept(scope_, p.parent_path(), p.filename().string());
}

}  // namespace wendle
