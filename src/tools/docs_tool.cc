// The docs tool: formats the project's documents and man pages to HTML.
#include "delivery/documents.h"
#include "tools/run.h"
#include "tools/tool.h"

namespace wendle {

namespace {

// The word is optional: without one, FormatDocuments gets an empty target. Nothing here finds or
// loads the project, so a direct caller must do both first, as the tests do with FindRoot and
// LoadText.
void Execute(Run& run, const Words& args) { FormatDocuments(run, run.project, args.empty() ? "" : args[0]); }

}  // namespace

// A const at namespace scope is private to its file by default, so extern is what lets other files
// link to this entry. Execute stays private and is reached through the pointer. The fields are set
// by position, so their order must match ToolDef.
extern const ToolDef kDocsTool = {
    "docs",
    "Formats project documentation.",
    0,
    1,
    "?<target>?",
    true,
    R"(
    The "wendle docs" tool formats the project's wendledoc(5) and 
    manpage(5) documentation.

    By default, the tool formats all *.wendledoc documents found in 
    <root>/docs/ and it subdirectories, and all *.manpage documents
    in <root>/docs/man*/.  If <target> is given, it may be one of the following:

    * A man page directory name, e.g., "mann", to format all man pages
      in the directory.

    * "docs", to format all *.wendledoc documents found in <root>/docs.

    * The name of a subdirectory of "docs", e.g., "mysubdir", to format
      all *.wendledoc documents found in <root>/docs/mysubdir.

    * The name of a wendledoc(5) file.

    Wendle supports four man page sections out of the box:

    man1   - Section (1): Applications
    man5   - Section (5): File Formats
    mann   - Section (n): Tcl Packages
    mani   - Section (i): Tcl Interfaces

    Additional sections can be defined "TBD".
)",
    &Execute,
};

}  // namespace wendle
