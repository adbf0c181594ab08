// The only readers and writers of project and user files.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/disk.h"
#include "support/temps.h"

namespace wendle {

/// The whole file as text, CR LF and lone CR turned into LF.  A file that
/// cannot be read raises a POSIX failure: couldn't open "<path>": <reason>.
std::string ReadFile(const std::string& path, const Disk& disk = RealDisk());

/// The directory that a run's writes of one kind must stay in: the project
/// root for everything generated or rewritten in a project, the appdata
/// directory for the user configuration, the installation directory for an
/// installed program.  A write whose real path (every symbolic link resolved)
/// lies outside the real path of the root is refused with FATAL, so a link in a
/// cloned project cannot turn a generated file into a write elsewhere; links
/// that stay below the root work as before.  The writes of a scope go to its
/// disk: the real one, or an in-memory one in tests.
class WriteScope {
 public:
  /// A scope rooted at dir on disk; dir need not exist yet.
  explicit WriteScope(std::string dir, Disk& disk = RealDisk());
  /// The root as given.
  const std::string& root() const { return root_; }
  /// Where the scope's files are read, compared and written.
  Disk& disk() const { return *disk_; }
  /// The real path of the file a write to path lands on (the final target of
  /// a symbolic link, the path itself where nothing is there yet); FATAL when
  /// it lies outside the root: Refusing to write "<path>": it leads to
  /// "<real>", outside "<root>" (without the middle part where the path is
  /// its own real path).
  std::string Resolve(const std::string& path) const;
  /// Resolve for a path that names no symbolic link, as its lstat has just
  /// told the caller, or whose link is replaced rather than followed: its
  /// directory's real path and its name, without a look at the path itself.
  std::string ResolveEntry(const std::string& path) const;
  /// Resolve for a directory the caller creates or writes into by other means.
  void Check(const std::string& path) const { Resolve(path); }
  /// The stale temporary files of dir that wait for the file they belong to
  /// (the writer lists a directory once per scope); first tells whether dir
  /// is new to the scope.
  std::vector<std::string>& Pending(const std::string& dir, bool& first) const;
  /// Held around Pending and what is done with its list, so that threads may
  /// write through one scope.
  std::mutex& SweepMutex() const { return *sweep_mutex_; }

 private:
  /// Resolve, or ResolveEntry where no_link.
  std::string Place(const std::string& path, bool no_link) const;
  /// The real path of dir, resolved once per scope; failed where it cannot
  /// be told.
  std::string RealDir(const std::string& dir, bool& failed) const;

  std::string root_;
  std::string real_root_;
  Disk* disk_;
  /// Directories already swept of stale temporary files in this run, with
  /// the stale files found there whose target was not there yet.
  mutable std::map<std::string, std::vector<std::string>> swept_;
  std::shared_ptr<std::mutex> sweep_mutex_ = std::make_shared<std::mutex>();
  /// The real paths of the directories written in so far.
  mutable std::map<std::string, std::string> real_dirs_;
  std::shared_ptr<std::mutex> dirs_mutex_ = std::make_shared<std::mutex>();
};

/// Writes text to path unless the file already holds it (after line-end
/// translation), so an unchanged file keeps its modification time.  Missing
/// directories are created.  The write is atomic: a temporary file in the same
/// directory, named ".<up to 32 bytes of the name>.tmp<pid>", is renamed over
/// the old one, keeping its permission bits; a symbolic link has its target
/// written.  Temporary files that a killed run left in that directory are
/// removed.  The path must stay in the scope.
void WriteFile(const WriteScope& scope, const std::string& path, const std::string& text);

/// A file written as a stream in place of another (an archive, a log): the
/// bytes go into a temporary file beside the target, named as WriteFile
/// names its own and covered by the signal handlers meanwhile, and Commit
/// renames it over the target, unless the target already holds the same
/// bytes and bits, which are then left untouched (so an unchanged product
/// keeps its modification time).  The path is resolved in the scope, so a
/// symbolic link has its target replaced; missing directories are created.
/// Destroyed without Commit, the temporary file is removed and the target is
/// as it was.
class OutputFile {
 public:
  /// The scope must outlive the file.
  OutputFile(const WriteScope& scope, const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// The temporary file's descriptor, for a writer that streams into it (the
  /// zip writer); -1 on a disk without descriptors.
  int fd() const;
  /// Appends bytes.
  void Write(std::string_view bytes);
  /// The temporary file, for a child that writes into it.
  const std::string& TempPath() const { return temp_; }
  /// The file it lands on, every link resolved.
  const std::string& Target() const { return target_; }
  /// Puts the file in place, with the permission bits given, else those of the
  /// file it replaces, else 0666 less the umask.
  void Commit(std::optional<unsigned> mode = std::nullopt);

 private:
  const WriteScope& scope_;
  std::string target_;
  std::string temp_;
  LiveTemp live_;
  std::unique_ptr<DiskWriter> out_;
  bool finished_ = false;  ///< closed, not yet renamed
};

/// The rest of an open file's bytes (no translation); size is what the
/// file held when opened (-1 where it cannot be told), path names it in a
/// failure.
std::string ReadOpen(DiskReader& in, const std::string& path, int64_t size);

/// CR LF and lone CR turned into LF, as ReadFile gives a file's text.
std::string TranslateLineEnds(std::string raw);

/// Raw bytes of a file (no translation), for binary content such as zips.
std::string ReadBinary(const std::string& path, const Disk& disk = RealDisk());

/// Like WriteFile, but for exact bytes: no line-end translation in the comparison.
void WriteBinary(const WriteScope& scope, const std::string& path, const std::string& bytes);

/// Copies the bytes and permission bits of the file at from to the path to,
/// replacing what is there (a symbolic link at to is replaced, not followed);
/// atomic like WriteFile, so a failed copy leaves the old file at to as it was.
void CopyFile(const WriteScope& scope, const std::string& from, const std::string& to);

/// Removes the directory at path with everything in it; a symbolic link in
/// it is removed, never followed.  Returns the first failure's errno (0 when
/// it is all gone), after removing what it could.
int RemoveTree(Disk& disk, const std::string& path);

/// For an edit of a file that is held open and read whole (the replace
/// tool's): makes backup hold the old content, then puts text in the file's
/// place.  held is the open file's stat, old its bytes as read, link whether
/// path names it through a symbolic link (whose target is written, and must
/// stay in the scope).  The backup is complete before the file changes:
/// another name of the old file, put in place atomically over an earlier
/// backup (a link at backup is replaced, not followed), or a copy with the
/// same bits where the file system has no links.  Without text the file
/// keeps its content and the backup is a copy of its own.  The write is
/// atomic as WriteFile's, without comparing first.
void ReplaceKeepingBackup(const WriteScope& scope, const std::string& path, const FileInfo& held, bool link,
                          const std::string& old, const std::string& backup, const std::string* text);

/// The POSIX failure for an errno, in Tcl's form: code "POSIX <ENAME> {<reason>}".
[[noreturn]] void RaisePosix(int err, const std::string& message_prefix);
/// A FATAL failure for an errno: the prefix and Tcl's reason ("permission denied").
[[noreturn]] void FatalPosix(int err, const std::string& message_prefix);
/// Whether a stat of path that gave err found something there: false where
/// nothing is (ENOENT, ENOTDIR, or ELOOP for a link that leads nowhere);
/// FATAL "could not read "<path>": <reason>" where what is there cannot be
/// told, as a file that would otherwise be passed over without a word.
bool StatFound(int err, const std::string& path);

}  // namespace wendle
