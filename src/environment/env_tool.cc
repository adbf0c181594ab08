// The env tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

// Being local to this source, the function can share its name with those of the other tools.
void Execute(Run& run, const Words& args) { NotAvailable("env"); }

}  // namespace

// Declared extern so that the const table is visible to other sources; by default it would be
// private to this one.
extern const ToolDef kEnvTool = {
    "env",
    "Describes the development environment.",
    0,
    0,
    "",
    false,
    R"(
    The "wendle env" tool displays information about the development
    environment as seen by Wendle: the tclsh and other tools it is using,
    whether or not it can find them, and how it found them.
)",
    &Execute,
};

}  // namespace wendle
