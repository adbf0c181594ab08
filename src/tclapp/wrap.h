// The wrapper's work: an application's files, and the packages it names,
// made into a starkit or, after a basekit, a starpack.
#pragma once

#include <ostream>

#include "support/disk.h"
#include "support/util.h"

namespace wendle::tclapp {

/// Wraps as the command line args (the words after the program's name) ask:
///
///     <main.tcl> ?<file or pattern>...? ?-archive <repository>...?
///     -out <file> ?-prefix <basekit>? ?-follow? ?-pkgref "<name> <version>"...?
///
/// Patterns are expanded relative to the disk's current directory,
/// directories are taken whole, and only relative paths inside it are
/// wrapped.  The kit is a zip archive holding main.tcl (which starts the
/// first file named), the wrapped files and each -pkgref package under
/// lib/<name><version>, found in the -archive repositories unless a wrapped
/// lib/ directory provides it; with -follow, the packages that a package's
/// teapot.txt needs too.  Entries go in a fixed order with their files' times
/// (clamped to SOURCE_DATE_EPOCH where it is set), so the same files give the
/// same kit.  Every read, listing and stat goes through disk, and the kit is
/// written there by the safe writer; out gets the line that names it.  A
/// wrapped directory that cannot be listed, or a wrapped file that cannot be
/// examined or read, fails naming it, and no kit is made.
void Wrap(const Words& args, Disk& disk, std::ostream& out);

}  // namespace wendle::tclapp
