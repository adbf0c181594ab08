// The project's documentation formatted to HTML: its wendledoc documents and
// the man pages of its man page directories, with the project's header.
#pragma once

#include <string>

#include "project/project.h"
#include "support/context.h"

namespace wendle {

/// Formats every document under docs/ and every man page directory
/// docs/man*/ when target is ""; else one target: a man page directory name
/// ("mann"), "docs" (the documents of docs/ itself), a subdirectory of docs/,
/// or a document file (taken from the run's directory).  An unknown target
/// and a document's syntax error are FATAL.
void FormatDocuments(Context& ctx, const Project& project, const std::string& target = "");

}  // namespace wendle
