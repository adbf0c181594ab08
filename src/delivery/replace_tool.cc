// The replace tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

void Execute(Run& run, const Words& args) { NotAvailable("replace"); }

}  // namespace

extern const ToolDef kReplaceTool = {
    "replace",
    "Global text replacement across files.",
    3,
    kNoLimit,
    "<target> <subtext> <file> ?<file>...?",
    false,
    R"(
    The "wendle replace" tool looks for the target text in the named files,
    and replaces it with the substitution text, saving the old content to
    backup files.  E.g.,

    $ wendle replace Fred George *.tcl

    replaces all occurrences of "Fred" with "George" in the .tcl files
    in the current directory.

    NOTE: "wendle replace" is not tied to the project tree; it can be used
    with any text files.
)",
    &Execute,
};

}  // namespace wendle
