// Distribution sets: a project's declared file patterns turned into a zip file
// of the selected files, built executables and library packages.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/project.h"
#include "support/context.h"

namespace wendle {


namespace dist {

/// One file of a distribution: its path inside the zip below the top
/// directory ("/" separators) and the file on disk.
struct Entry {
  std::string path;
  std::string file;
  /// What the file was when it was taken into the table (links followed);
  /// none for a product that is only named ("%apps", "%libs").
  std::optional<FileInfo> info;
};

/// The distribution's file table for a platform ("" means the current one):
/// the entries of its patterns in order, where a later pattern's file
/// replaces an earlier one's for the same path (which keeps its place).
/// "%apps" and "%libs" entries are listed whether or not they are built;
/// glob matches are regular files below the project root only.  A match
/// that a link leads outside the root is left out, and left_out, where
/// given, gets a warning line for each such link.
std::vector<Entry> FileTable(Context& ctx, Project& project, const std::string& name, const std::string& platform = "",
                             Words* left_out = nullptr);

/// "<project>-<version>-<expanded name>.zip".
std::string ZipName(Project& project, const std::string& name, const std::string& platform = "");

/// Writes into fd (see ZipWriter) a zip archive holding each entry whose file
/// exists as a regular file, deflated, under "<top>/"; the files keep their
/// modification times (clamped to SOURCE_DATE_EPOCH where it is set) and
/// permission bits.  No entries give a valid empty archive.  A file that
/// cannot be read, and any failure of the zip writer, raise code ZIP; one
/// whose type cannot be told (other than by not being there) is FATAL.
void WriteZip(int fd, const std::vector<Entry>& entries, const std::string& top, const Disk& disk = RealDisk());

/// `dist make`: prints "Making <zipfile>..." and writes the distribution's
/// zip into the run's working directory as a stream, replacing one of the
/// same name atomically.  The files are found and read on the run's disk: a
/// directory that cannot be listed, a file that cannot be examined or read,
/// and a failure of the zip writer are FATAL, naming the file, and leave an
/// old zip as it was.  The name is a declared distribution name; a platform that is
/// not a plain word of letters, digits, "-", "." and "_" is FATAL.
void Make(Context& ctx, Project& project, const std::string& name, const std::string& platform = "");
/// Make for each of the names (every declared distribution when there are
/// none), in order; a name the project does not declare is FATAL
/// "Unknown distribution: "<name>"".
void MakeAll(Context& ctx, Project& project, const Words& names = {});

}  // namespace dist
}  // namespace wendle
