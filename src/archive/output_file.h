// A file written as a stream in place of another, atomically.
#pragma once

#include <optional>
#include <string>

namespace wendle {

/// The new content of path, written through fd() into a temporary file in
/// the same directory (missing directories are created).  Commit renames it
/// over path, unless path already holds the same bytes, which are then left
/// untouched (so an unchanged product keeps its modification time); a
/// symbolic link at path has its target replaced.  Destroyed without
/// Commit, the temporary file is removed and path is as it was.  Failures
/// raise code ZIP with the reason.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  /// Puts the file in place, with the permission bits given, else those of the
  /// file it replaces, else 0666 less the umask.
  void Commit(std::optional<unsigned> mode = std::nullopt);

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace wendle
