// The manual page and the shell completion, made from the tool table so that
// they say what `wendle help` says.
#pragma once

#include <string>

namespace wendle {

/// One line of plain text made safe for roff: backslashes and hyphens are
/// escaped, a leading "." or "'" cannot start a request, trailing blanks go.
std::string RoffLine(const std::string& line);

/// The page wendle(1): synopsis, the tools in `wendle help` order, each with
/// its usage line, description and help text, then files and environment.
std::string ManPage();

/// The completion script: the template with "@WENDLE_TOOLS@" replaced by the
/// registered tool names, blank-separated, in `wendle help` order.
std::string CompletionScript(const std::string& templ);

}  // namespace wendle
