// The basekit tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

// Passes the tool's name to NotAvailable and does nothing else. Neither run nor args is read, so
// the outcome is the same whatever subcommand is given.
void Execute(Run& run, const Words& args) { NotAvailable("basekit"); }

}  // namespace

// A const at namespace scope is by default local to its file; extern lets other files link to this
// one. The values are matched to ToolDef's fields by position, so their order counts. The raw
// string keeps its line breaks and indentation as typed, and ends at the first closing parenthesis
// followed directly by a double quote, so the help text must not contain that pair.
extern const ToolDef kBasekitTool = {
    "basekit",
    "Basekit Manager",
    0,
    kNoLimit,
    "?<subcommand>? ?<name>...?",
    false,
    R"(
    Wendle builds standalone executables by appending the project's code
    to a "basekit", a single-file Tcl interpreter.  Basekits for the
    current platform usually come with the Tcl distribution; alternatively,
    they can be specified using 'wendle config'.

    This command manages basekits for other platforms, which can be used
    to build your apps for those platforms from your current development
    environment.  See the help for 'wendle build' for details on how to do
    so.  These basekits are referred to as "foreign basekits".

    wendle basekit
        Lists all available basekits for other platforms and the 
        configured Tcl version (see 'wendle env'), and indicates 
        whether they are on the local disk or at repository.example.org.

    wendle basekit get <name> <version> <platform>
        Retrieves the stated basekit(s) from repository.example.org and
        saves it locally.  The arguments can contain wildcards; all
        matching basekits are retrieved.

    wendle basekit remove <name> <version> <platform>
        Removes the specific basekit(s) from the local cache. 
        The arguments can contain wildcards; all matching basekits 
        are removed.
)",
    &Execute,
};

}  // namespace wendle
