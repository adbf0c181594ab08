// The one place that knows how the supported operating systems differ.
#pragma once

#include <string>
#include <vector>

#include "support/disk.h"
#include "support/process.h"

namespace wendle::os {

enum class Flavor { kLinux, kOsx, kWindows };

/// The flavor for a system name as Tcl's tcl_platform(os) reports it.
Flavor FlavorOf(const std::string& system_name);
/// The flavor of the running system.
Flavor CurrentFlavor();
/// "linux", "osx" or "windows".
std::string FlavorWord(Flavor f);
/// The three flavor words in sorted order.
std::vector<std::string> Flavors();
/// "Linux", "Mac OSX" or "Windows".
std::string DisplayName(Flavor f);
/// The executable's file name: ".exe" appended on Windows.
std::string ExeFile(const std::string& base, Flavor f = CurrentFlavor());
/// The first non-empty of USER, USERNAME and LOGNAME; when none is, the
/// password database's name for the real user id ("" without an entry).
std::string UserName(const Environ& env);
/// The normalized path of the first regular file of that name on the PATH
/// (an empty element means cwd) on disk; "" when none.
std::string PathFind(const std::string& name, const Environ& env, const std::string& cwd,
                     Flavor f = CurrentFlavor(), const Disk& disk = RealDisk());
/// 1 when both paths name the same file after at most one step of symbolic
/// links each, as disk has them.
bool PathEqual(const std::string& p1, const std::string& p2, const Disk& disk);
/// Adds the owner's execute permission (nothing on Windows); a file whose
/// mode cannot be read or changed is FATAL: could not set permissions for
/// file "<path>": <reason>.
void SetExecutable(const std::string& path, Disk& disk, Flavor f = CurrentFlavor());

}  // namespace wendle::os
