// A reader of parameter files in the plain form that ParmSet::Save writes,
// without an interpreter: evaluating the file in a sandbox costs more than
// the rest of a short run, and nearly every file is in that form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendle {

/// Files larger than this are always left to the Tcl loader.
inline constexpr size_t kMaxPlainParmBytes = size_t{1} << 20;

/// One "parm <name> <value>" command: name and value as Tcl would pass them.
using ParmCommand = std::pair<std::string, std::string>;

/// The parm commands of a file's bytes, in order, when the file is in the
/// plain form: lines that are empty, comments (without a backslash at the
/// end), or "parm" with exactly two words, each bare or in braces (with no
/// backslash inside), in valid UTF-8 of the Basic Multilingual Plane.  For
/// anything else nullopt: whether such a file is valid, and what it means,
/// is for the Tcl loader to say.  Where it answers, the answer is what
/// sourcing the file in the loader's sandbox would do.
std::optional<std::vector<ParmCommand>> ReadPlainParms(std::string_view bytes);

}  // namespace wendle
