// Versions of helper programs remembered across runs: asking a Tcl shell or
// the repository client for its version costs more than the rest of most
// runs, and the answer changes only when the program does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/disk.h"

namespace wendle {

/// What identifies a program on disk.  A program replaced or rewritten gets
/// another stamp: a new inode, size or modification time.
struct ProgramStamp {
  std::string path;  ///< the real path, every link resolved
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const ProgramStamp&) const = default;
};

/// The stamp of the program at path on disk; nullopt when it cannot be
/// examined or is too new to trust: a file changed within the last two
/// seconds may change again within the file system's time resolution,
/// keeping its stamp.
std::optional<ProgramStamp> StampOf(const std::string& path, const Disk& disk);

/// The state of a directory where a program keeps its own: the directory
/// and each entry directly in it (name, mode, size, modification and change
/// times, inode), as one line; "none" for a directory that does not exist; nullopt when it
/// cannot be read, holds a name with a tab or line end, or changed within
/// the last two seconds (too new to vouch for, as for StampOf).
std::optional<std::string> StateStampOf(const std::string& dir, const Disk& disk);

/// One remembered answer.
struct VersionEntry {
  std::string tool;
  ProgramStamp stamp;
  std::string version;
};

/// The cache file's lines ("<tool> <size> <mtime> <inode> <version> <path>",
/// tab-separated); lines that do not read so are skipped.
std::vector<VersionEntry> ParseVersionCache(const std::string& text);
/// The text of a cache file holding the entries.
std::string FormatVersionCache(const std::vector<VersionEntry>& entries);

/// The cache kept in one file on disk (read on first use, rewritten when it
/// gains an entry).  Losing it, or a line of it, only costs a query.
class VersionCache {
 public:
  VersionCache(std::string file, Disk& disk) : file_(std::move(file)), disk_(disk) {}
  /// The version remembered for the tool at that stamp; "" when none.
  std::string Lookup(const std::string& tool, const ProgramStamp& stamp);
  /// Remembers a non-empty version for the tool at that stamp, replacing what
  /// was remembered for the tool at that path.  Versions or paths holding a
  /// tab or a line end are not remembered.  A file that cannot be written is
  /// no failure.
  void Store(const std::string& tool, const ProgramStamp& stamp, const std::string& version);

 private:
  void Read();

  std::string file_;
  Disk& disk_;
  bool read_ = false;
  std::vector<VersionEntry> entries_;
};

}  // namespace wendle
