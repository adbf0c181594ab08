// Finding the files that a glob pattern names below a directory, on a Disk:
// the matching of Tcl's [glob -directory <dir> -tails], with every listing
// and stat going through the disk, so that a directory that cannot be listed
// or a file that cannot be examined is a failure that names it.
#pragma once

#include <string>
#include <vector>

#include "support/disk.h"

namespace wendle {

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
/// whatever their encoding.
///
/// A directory that exists but cannot be listed, and a name whose type
/// cannot be told for another reason than not being there, fail with FATAL:
/// couldn't read directory "<dir>/": <reason>, could not read "<path>":
/// <reason>.  Unbalanced braces fail with FATAL too.
std::vector<std::string> GlobTails(const Disk& disk, const std::string& dir, const std::string& pattern);

}  // namespace wendle
