// The run tool.
#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"
#include "support/process.h"

namespace wendle {

namespace {

// Starts the primary application from its sources, sharing our standard
// streams; its own failures reach the entry point unconverted.
void Execute(Run& run, const Words& args) {
  // The check has to come before AppNames().front() below, which needs at least one name; Fatal
  // throws, so nothing is started for a project without applications.
  if (!run.project.GotApp()) Fatal("This project doesn't define any applications.");
  run.environ["TCLLIBPATH"] = run.project.LibPath();
  ProcessSpec spec;
  spec.argv = {run.env.PathTo("tclsh"), run.project.AppLoader(run.project.AppNames().front())};
  // The user's words follow the loader script unchanged: "wendle run a b" gives the argument
  // vector tclsh, loader, a, b.
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = run.project.Root();
  spec.env = &run.environ;
  spec.streams = Streams::kInherit;
  // The child writes straight to the inherited streams, past the buffer of run.out, so text still
  // held there would otherwise appear after the child's output.
  run.out.flush();
  CheckResult(run.processes.Run(spec));
}

}  // namespace

// A const object at namespace scope has internal linkage by default; extern lets the registry in
// another translation unit refer to it.
extern const ToolDef kRunTool = {
    "run",
    "Runs the primary application.",
    0,
    kNoLimit,
    "?<arg>...?",
    true,
    R"(
    The "wendle run" executes the project's primary application (if any),
    passing it the command-line arguments.  For projects that define
    more than one application, the primary application is the first to
    appear 

    To run arbitrary scripts in the context of the project's code base,
    just pass the script to 'wendle' as its first argument, e.g.,

        $ wendle myscript.tcl 1 2 3

    The executed script should be able to "package require" any of the
    project's packages.
)",
    &Execute,
};

}  // namespace wendle
