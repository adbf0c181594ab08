// The run tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

// Local to this file through the unnamed namespace; the rest of the program reaches it by the
// pointer stored in kRunTool.
void Execute(Run& run, const Words& args) { NotAvailable("run"); }

}  // namespace

// Needs extern because a const at namespace scope is otherwise local to its file. The limits 0 and
// kNoLimit match the usage "?<arg>...?".
extern const ToolDef kRunTool = {
    "run",
    "Runs the primary application.",
    0,
    kNoLimit,
    "?<arg>...?",
    true,
    R"(
    The "wendle run" executes the project's primary application (if any),
    passing it the command-line arguments.  For projects that define
    more than one application, the primary application is the first to
    appear 

    To run arbitrary scripts in the context of the project's code base,
    just pass the script to 'wendle' as its first argument, e.g.,

        $ wendle myscript.tcl 1 2 3

    The executed script should be able to "package require" any of the
    project's packages.
)",
    &Execute,
};

}  // namespace wendle
