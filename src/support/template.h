// Template commands: the substitution operations behind them and the writers
// that put generated text on disk.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tcl.h>

#include "support/files.h"
#include "support/util.h"

namespace wendle {

/// An ordered table of keys and values (or of variable names and values).
using SubstTable = std::vector<std::pair<std::string, std::string>>;

/// One left-to-right pass over text: at each position the keys are tried in
/// table order, the first that matches is replaced by its value and scanning
/// resumes after it.  Values are never rescanned; an empty key never matches.
std::string MapReplace(std::string_view text, const SubstTable& table);

/// The table of a flat key/value list; a missing last value counts as "".
SubstTable PairsOf(const Words& flat);

/// Percent-placeholder substitution.  The text is outdented and gets one
/// newline; then "%<name>" of each variable (in the given order, the
/// parameters first, then the values the template computes) and, last, a
/// double backslash (which becomes one) are replaced in one MapReplace pass.
std::string MapSubst(const std::string& text, const SubstTable& vars);

/// The indent-mark handling of TSubst: a text made of optional white space,
/// "|<--", the rest of that line and a newline loses the mark's line, and the
/// white space before the mark on its line is removed from the start of every
/// body line that begins with it.  Any other text is returned unchanged.
std::string TsubstMargin(const std::string& text);

/// Full Tcl substitution (variables, commands, backslashes) of TsubstMargin
/// of the text in the interpreter's current scope; errors become failures.
std::string TSubst(Tcl_Interp* interp, const std::string& text);

/// Writes each (path, content) pair within the scope: the path is relative
/// to root with "/" as separator; the content is written as is with WriteFile.
void GenTree(const WriteScope& scope, const std::string& root, const SubstTable& files);

/// Reads the template file, applies MapReplace with mapping and writes the
/// result to filename with WriteFile.
void GenFile(const WriteScope& scope, const std::string& template_file, const std::string& filename, const SubstTable& mapping);

}  // namespace wendle
