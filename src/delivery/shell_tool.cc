// The shell tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

// Local to this file; it is reached through the pointer in kShellTool.
void Execute(Run& run, const Words& args) { NotAvailable("shell"); }

}  // namespace

// Both argument limits are 0, in step with the empty usage string. Without extern, the const
// object would be local to this file.
extern const ToolDef kShellTool = {
    "shell",
    "Opens a shell console on the project code.",
    0,
    0,
    "",
    true,
    R"(
    The "wendle shell" tool opens a Tkcon console window on the code in
    the project tree, allowing interactive testing.

    If the project defines an application, the application's loader
    script is loaded.
)",
    &Execute,
};

}  // namespace wendle
