// Tcl's [file normalize], worked out on a Disk: the same answer Tcl gives on
// the system's file system, with every look at the files (links read,
// existence and stats) asked of the disk, and "~" taken from the run's own
// HOME rather than the process's.
#pragma once

#include <optional>
#include <string>

#include "support/disk.h"

namespace wendle {

/// The absolute form of path as [file normalize] gives it: "~" becomes home
/// and "~user" that user's home directory; a relative path is taken from
/// base (the disk's current directory when base is empty; "" itself names
/// base); repeated separators, "." and ".." steps go, a link just before a
/// ".." is followed before the step up, and every symbolic link before the
/// last name is resolved as far as the path exists; the last name stays as
/// it is, a link or not.  Names are bytes as the disk holds them, whatever
/// their encoding; a path is cut at a NUL, which no name can hold.  "~"
/// without a home, and "~user" for a user the system does not know, raise
/// Tcl's errors (TCL VALUE PATH HOMELESS, TCL VALUE PATH NOUSER).
std::string NormalizePath(const Disk& disk, const std::string& path, const std::string& base,
                          const std::optional<std::string>& home);

/// The HOME of this process's own environment, for a program without a run
/// (the wrapper); nullopt where it has none.
std::optional<std::string> ProcessHome();

/// The absolute path of the existing file path names, with every link, "."
/// and ".." resolved, as realpath(3) resolves them, asked of disk with one
/// stat for each name (and a read of each link): 0 or the errno of the
/// failed step (ELOOP after 40 links).
int ResolvePath(const Disk& disk, const std::string& path, std::string& real);

}  // namespace wendle
