// The version tool: the system's own metadata.
#include "tools/run.h"
#include "tools/tool.h"

namespace wendle {

namespace {

// All output goes to run.out, and the text comes from the AppInfo constants.
void Execute(Run& run, const Words& args) {
  run.out << "Wendle " << AppInfo::kVersion << ": " << AppInfo::kDescription << "\n\n"
          << "Home Page: " << AppInfo::kHomepage << "\n\n"
          << "Please submit bug reports to the issue tracker at the home page.\n";
}

}  // namespace

// The extern gives this const object external linkage, which constants at namespace scope lack by
// default; Execute can stay file-local because it is reached through the pointer stored here.
extern const ToolDef kVersionTool = {
    "version", "Displays the Wendle tool's version to the console.", 0, 0, "", false,
    R"(
    The "wendle version" tool displays the Wendle application's version
    to the console in human-readable form.
)",
    &Execute,
};

}  // namespace wendle
