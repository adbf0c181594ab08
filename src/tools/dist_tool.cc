// The dist tool.
#include "delivery/dist.h"
#include "tools/run.h"
#include "tools/tool.h"

namespace wendle {

namespace {

// Hands the arguments on as they are: an empty list stands for all distributions, one name for
// that distribution.
void Execute(Run& run, const Words& args) {
  dist::MakeAll(run, run.project, args);
}

}  // namespace

// The maximum of 1 means that several distributions cannot be named in one command.
extern const ToolDef kDistTool = {
    "dist",
    "Build distribution .zip files",
    0,
    1,
    "?<name>?",
    true,
    R"(
    The "wendle dist" tool builds distribution .zip files based on the
    distributions defined in the project's project.wendle file.  See
    wendle(5) for the details on how to define a distribution.

    wendle dist ?<name>?
        By default, builds all of the distribution files.  Optionally,
        builds the named distribution.
)",
    &Execute,
};

}  // namespace wendle
