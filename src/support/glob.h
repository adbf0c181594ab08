// Finding the files that a glob pattern names below a directory, on a Disk:
// the matching of Tcl's [glob -directory <dir> -tails], with every listing
// and stat going through the disk, so that a directory that cannot be listed
// or a file that cannot be examined is a failure that names it.
#pragma once

#include <string>
#include <vector>

#include "support/disk.h"

namespace wendle {

/// What a glob makes of what it cannot examine, and which names it keeps.
struct GlobOptions {
  /// A directory whose stat fails or that is no directory, and a name whose
  /// type cannot be told: kReport fails naming it (FATAL: could not read
  /// "<path>": <reason>), as a distribution or a project's patterns need,
  /// where a file passed over without a word would be a file lost; kPassOver
  /// takes it for absent, as Tcl's glob does, for searches of directories
  /// that may hold anything.  Either way a directory that is not there is no
  /// match, and one that is there but cannot be listed fails.
  enum Unexamined { kReport, kPassOver } unexamined = kReport;
  /// What the last component keeps, as [glob -types]: anything, or only
  /// regular files or directories (links followed).
  enum Type { kAny, kFiles, kDirectories } type = kAny;
  /// Each match as "<dir with its links resolved>/<tail>" in place of its
  /// tail; none at all where dir cannot be resolved.
  bool real_paths = false;
};

/// The paths below dir that pattern matches, relative to dir, as [glob
/// -nocomplain -directory dir -tails -- pattern] matches them: "/" separates
/// the components (several in a row count as one, leading ones are dropped),
/// each component is matched by [string match] against the names of the
/// directory reached so far, read in the system encoding as Tcl reads file
/// names, with "{a,b}" alternatives expanded first, in order; a "*", "?" or
/// "[...]" matches a leading "." only where the component begins with one
/// ("." and ".." are then names too).  Components before the last match
/// directories only (links followed); a component without those characters
/// is taken as it is, and a path made only of such components must exist (a
/// dangling link does).  An empty pattern gives "" when dir exists.  In the
/// order of the directory listings; the names are the bytes the disk gives,
/// whatever their encoding.  An empty dir is the current directory, the
/// matches then paths relative to it, as [glob -nocomplain -- pattern] gives
/// them.
///
/// A directory that exists but cannot be listed fails with FATAL:
/// couldn't read directory "<dir>/": <reason> (the current directory named
/// by its absolute path); what cannot be examined is as options say.
/// Unbalanced braces fail with FATAL too.
std::vector<std::string> GlobTails(const Disk& disk, const std::string& dir, const std::string& pattern,
                                   GlobOptions options = {});

/// A regular file found below a directory: its path from there and its stat.
struct FileBelow {
  std::string path;
  FileInfo info;
};

/// Every regular file below dir, hidden ones too, as a path relative to dir
/// ("/" separated) with its stat; links to files are followed, links to
/// directories are not (they may lead back up), and a link that leads
/// nowhere is passed over.  Sorted by path.  A directory that cannot be
/// listed, and a name that cannot be examined, fail with FATAL naming it, as
/// GlobTails names them.
std::vector<FileBelow> FilesBelow(const Disk& disk, const std::string& dir);

}  // namespace wendle
