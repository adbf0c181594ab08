// The new tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

void Execute(Run& run, const Words& args) { NotAvailable("new"); }

}  // namespace

// The extern keyword gives this const object external linkage. Without it, a const at namespace
// scope would be local to this source file, and other files could not link to it.
extern const ToolDef kNewTool = {
    "new",
    "Create new project trees",
    0,
    kNoLimit,
    "<template> <arg>...",
    false,
    R"(
    The "wendle new" tool creates new project trees customized for
    particular purposes.  Enter "wendle new" with no arguments
    for a list of available tree templates, and "wendle new <template>"
    for a description of that template and its arguments.
)",
    &Execute,
};

}  // namespace wendle
