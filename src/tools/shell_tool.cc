// The shell tool.
#include "tools/run.h"
#include "tools/tool.h"
#include "support/process.h"

namespace wendle {

namespace {

// Opens the Tk console on the project's code, with the primary application's
// loader script loaded when there is one.  The console's own output is not
// shown; a failure of it reaches the entry point unconverted.
void Execute(Run& run, const Words& args) {
  run.environ["TCLLIBPATH"] = run.project.LibPath();
  Words argv = {run.env.PathTo("tclsh"), run.env.PathTo("tkcon")};
  if (run.project.GotApp()) argv.push_back(run.project.AppLoader(run.project.AppNames().front()));
  ProcessSpec spec;
  spec.argv = argv;
  spec.env = &run.environ;
  spec.cwd = run.project.Root();
  spec.streams = Streams::kCapture;
  CheckResult(run.processes.Run(spec));
}

}  // namespace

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
