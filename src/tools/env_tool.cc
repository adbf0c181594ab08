// The env tool: what the environment module sees.
#include <exception>

#include "tools/run.h"
#include "tools/tool.h"
#include "support/dictable.h"
#include "support/os.h"

namespace wendle {

namespace {

// The helper table: code, tool and path (with the version, when known).
Table HelperTable(Run& run) {
  Table table;
  for (const auto& tool : Env::Helpers()) {
    std::string path = run.env.PathTo(tool);
    std::string checked = path.empty() || path[0] == '/' ? path : run.cwd + "/" + path;
    bool found = !path.empty() && IsFile(*run.disk, checked);
    bool configured = !run.config.Get("helper." + tool).empty();
    std::string version = run.env.VersionOf(tool);
    std::string shown = path.empty() ? "(NOT FOUND)" : path;
    if (!version.empty()) shown += " (v" + version + ")";
    table.push_back(Row{{"code", std::string(found ? " " : "!") + (configured ? "+" : " ")},
                        {"tool", tool},
                        {"path", shown}});
  }
  return table;
}

void Execute(Run& run, const Words& args) {
  run.out << "Wendle " << AppInfo::kVersion << " thinks it is running on " << os::DisplayName(run.env.flavor)
          << ".\n\n";
  // The client's answer takes longest, so it is asked first and the helper
  // table is made while it runs; what is printed, and which failure comes
  // first, stays as if one came after the other.
  bool asked = run.teacup.PrefetchRepository();
  std::string teapot = asked ? "" : run.teacup.Repository();  // reports the missing client
  Table table;
  std::exception_ptr failed;
  try {
    run.env.PrefetchVersion("tclsh");
    run.env.PrefetchVersion("teacup");
    table = HelperTable(run);
  } catch (...) {
    failed = std::current_exception();
  }
  if (asked) teapot = run.teacup.Repository();
  if (failed) std::rethrow_exception(failed);
  run.out << "Local Teapot: " << teapot << "\n\n";
  run.out << "Helper Tools:\n";
  FormatOptions options;
  options.sep = "  ";
  PutsTable(run.out, table, options);
  run.out << "\n"
             "!  - Helper tool could not be found on disk.\n"
             "+  - Path is configured explicitly.\n";
}

}  // namespace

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
