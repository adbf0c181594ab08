// The generated metadata package and the marked blocks of a project's files.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "project/project.h"
#include "support/util.h"

namespace wendle {

/// A file's lines around the first marked block of a tag.
struct TagParts {
  Words before;  ///< up to and including the begin marker line
  Words block;   ///< the lines between the markers
  Words after;   ///< from the end marker line to the end of the text
};

/// Splits text at every newline and finds the first block of tag: a line
/// starting with "# -wendle-<tag>-begin", then the first line after it
/// starting with "# -wendle-<tag>-end".  Nothing when either is missing.
std::optional<TagParts> TagSplit(const std::string& tag, const std::string& text);

/// The text with the first block of tag replaced by the lines of block; the
/// text unchanged when it has no such block.  Only the block's lines change:
/// where the begin marker line ends in CR (a CR LF file), the new lines do too.
std::string TagReplace(const std::string& tag, const std::string& text, const std::string& block);

/// The private element "wendleinfo": writes the three files of the generated
/// metadata package under lib/wendleinfo of the loaded project.
void WendleInfoElement(const Project& project, const Words& args);

/// Refreshes the generated files of the loaded project: the metadata package
/// (when the project has an application), the tcl and tk blocks of the
/// loaders, and the ifneeded, provide and require blocks under lib.
void SaveWendleInfo(std::ostream& out, Project& project);

}  // namespace wendle
