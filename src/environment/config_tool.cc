// The config tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

// Execute sits in the unnamed namespace, so the other tool sources can define a function of the
// same name without a clash at link time.
void Execute(Run& run, const Words& args) { NotAvailable("config"); }

}  // namespace

// The extern is needed because a const object at namespace scope otherwise has internal linkage,
// and no other source could refer to it. The help is a raw string, so its quotes need no escapes
// and its line breaks and indentation are kept as typed.
extern const ToolDef kConfigTool = {
    "config",
    "Wendle configuration tool.",
    1,
    kNoLimit,
    "<subcommand> ?<arg>...?",
    true,
    R"(
    The "wendle config" tool sets and queries Wendle's configuration
    parameters.  See the config(5) man page for a description of 
    each of the parameters.

    The "wendle config" tool has several subcommands:

    wendle config list ?<pattern>?
        List configuration parameters and their values.  If pattern is
        given, it's a [string match] pattern; the list will include only
        parameters whose names match the pattern.

    wendle config get <name>
        Prints the value of the named parameter.

    wendle config set <name> <value>
        Sets the value of the named parameter.

    wendle config reset
        Resets all configuration parameters to their default values.
)",
    &Execute,
};

}  // namespace wendle
