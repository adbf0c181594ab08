// The deps tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

// Internal linkage keeps this Execute apart from the same-named functions of the other tools; the
// table below reaches it by address.
void Execute(Run& run, const Words& args) { NotAvailable("deps"); }

}  // namespace

// Without extern this const would be local to its source. In the raw help string the doubled
// quotes around require and the brackets stand for themselves, and the text starts with the
// newline that follows the opening parenthesis.
extern const ToolDef kDepsTool = {
    "deps",
    "Manages external dependencies",
    0,
    kNoLimit,
    "?<subcommand>? ?<name>...?",
    true,
    R"(
    Wendle installs the project's 'require''d packages into a local
    teapot repository (see 'wendle help teapot').  Once installed, they 
    are available for use during development, and are included in 
    built applications.

    Called with no arguments, "wendle deps" lists the project's 
    required packages and indicates whether each is available in the
    local teapot.

    wendle deps update ?<name>...?
        Attempts to install all missing dependencies.  Optionally, 
        one or more package names can be specified explicitly.

    wendle deps refresh ?<name>...?
        Attempts to remove and re-install all dependencies.  Optionally,
        one or more package names can be specified explicitly.
)",
    &Execute,
};

}  // namespace wendle
