// The teapot tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

// Hands over only the tool's name; the run and the arguments play no part.
void Execute(Run& run, const Words& args) { NotAvailable("teapot"); }

}  // namespace

// A const object at namespace scope is private to its source file by default; extern makes this
// one visible to the linker. The raw string lets the help text hold quotes and line ends
// unescaped, and it begins with a line end.
extern const ToolDef kTeapotTool = {
    "teapot",
    "Manages local teapot repository.",
    0,
    1,
    "?<subcommand>?",
    false,
    R"(
    The local teapot repository is where the require'd packages listed
    in project.wendle are installed on the user's machine.

    wendle teapot
        Displays the status of the local teapot repository.  If there 
        are problems with the configuration, it will give directions
        on how to fix them.

    wendle teapot fix
        Creates a local teapot in the user's home directory, as 
        ~/.wendle/teapot, and gives you a script to run to make it the
        default teapot.  This script usually requires "admin" 
        or "root" privilieges; on Linux or OS X, it is generally run 
        using "sudo".

    wendle teapot list
        As a convenience, this lists the contents of the local teapot.
)",
    &Execute,
};

}  // namespace wendle
