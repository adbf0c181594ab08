/*
 * Builds roff text from the tool table and fills in the completion template. ManPage strings
 * together a fixed head, one subsection for each registered tool and a fixed tail. Plain text from
 * the table goes through RoffLine, directly or line by line through Verbatim, while the head and
 * tail are already roff and only have their % placeholders replaced.
 */
#include "tools/manual.h"

#include "tools/run.h"
#include "tools/tool.h"
#include "support/template.h"
#include "support/util.h"

namespace wendle {

std::string RoffLine(const std::string& line) {
  std::string out;
  // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the text
  // becomes empty.
  std::string text = line.substr(0, line.find_last_not_of(" \t") + 1);
  // Roff looks for a control character in the first column, so a zero-width \& ahead of it is
  // enough; an indented "." needs none.
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out = "\\&";
  // Characters are escaped in a single pass, so the backslashes added here are not escaped again.
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

namespace {

// A block printed as it stands, line for line: the help texts are laid out
// by hand, with indented examples.
std::string Verbatim(const std::string& text) {
  std::string out = ".RS 4\n.nf\n";
  // Newlines at both ends go, those between stay: "\na\n\nb\n" gives first 1 and last 4, hence the
  // lines "a", "" and "b". Text of nothing but newlines yields no block.
  std::size_t first = text.find_first_not_of('\n');
  std::size_t last = text.find_last_not_of('\n');
  if (first == std::string::npos) return "";
  for (const auto& line : Split(text.substr(first, last - first + 1), '\n')) out += line.empty() ? "\n" : RoffLine(line) + "\n";
  return out + ".fi\n.RE\n";
}

// The text ends at the TOOLS heading, so the .SS subsections that ManPage appends fall under it.
const char* kHead = R"(.TH WENDLE 1 "" "wendle %version" "User Commands"
.SH NAME
wendle \- %description
.SH SYNOPSIS
.B wendle
.RB [ \-verbose ]
.I tool
.RI [ arg ...]
.br
.B wendle
.RB [ \-verbose ]
.I file
.RI [ arg ...]
.br
.B wendle
.BR \-\-help " | " \-h
.RI [ topic ]
.br
.B wendle \-\-version
.SH DESCRIPTION
.B wendle
is a tool for working with Tcl projects.
It creates project trees, runs their test suites, formats their
documentation, keeps their required packages in a local package
repository, builds their libraries, starkits and starpacks, makes
distribution zip files, and installs and runs their applications.
.PP
Most tools work inside a project tree: a directory whose root holds the
project file
.IR project.wendle ,
or any directory below it.
.PP
Given the path of an existing file instead of a tool,
.B wendle
runs that file as a Tcl script with
.BR tclsh (1),
with the project's packages on the package path.
.PP
All output goes to standard output.
A failure that the user must see prints its message and ends with exit
status 1.
.SH OPTIONS
.TP
.B \-verbose
Shows more of what the tools do.
Options after the tool name belong to the tool.
.TP
.BR \-h ", " \-\-help
Prints what
.B wendle help
prints, inside a project tree or not; a word after it is a help topic.
.TP
.B \-\-version
Prints what
.B wendle version
prints.
.SH TOOLS
)";

const char* kTail = R"(.SH FILES
.TP
.I project.wendle
The project file at the root of a project tree.
.TP
.I ~/.wendle/wendle.config
The user configuration (see
.BR "wendle help config" ).
.TP
.I ~/.wendle/teapot
The local package repository made by
.BR "wendle teapot fix" .
.SH ENVIRONMENT
.TP
.B WENDLE_APP_DATA
The directory used instead of
.IR ~/.wendle .
.TP
.B TCLLIBPATH
Set for the Tcl shells that wendle starts, to the project's
.I lib
directory.
.SH SEE ALSO
.BR tclsh (1),
.BR tkcon (1)
.PP
%homepage
)";

}  // namespace

std::string ManPage() {
  std::string page = MapReplace(kHead, {{"%version", AppInfo::kVersion}, {"%description", AppInfo::kDescription}});
  for (const auto& name : ToolNames()) {
    // The result is dereferenced unchecked: FindTool must know each name that ToolNames() gives.
    const ToolDef& tool = *FindTool(name);
    page += ".SS \"" + RoffLine(Trim(ToolUsage(tool))) + "\"\n";
    page += RoffLine(std::string(tool.description)) + "\n";
    // The help tool's own text is never shown: "wendle help" lists the tools.
    if (name != "help") page += ".PP\n" + Verbatim(Outdent(std::string(tool.help)));
  }
  return page + MapReplace(kTail, {{"%homepage", AppInfo::kHomepage}});
}

std::string CompletionScript(const std::string& templ) {
  return MapReplace(templ, {{"@WENDLE_TOOLS@", Join(ToolNames(), " ")}});
}

}  // namespace wendle
