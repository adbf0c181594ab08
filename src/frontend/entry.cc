#include "frontend/entry.h"

#include <filesystem>
#include <set>

#include "tools/run.h"
#include "tools/tool.h"
#include "project/wendleinfo.h"
#include "support/disk.h"
#include "support/failure.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

const char* kNotInTree =
    "This tool can only be used in a project tree.\n"
    "See \"wendle help\" for more information.";

// Runs a user script in a child tclsh with the project's packages on the path.
void ExecuteScript(Run& run, const std::string& path, const Words& args) {
  // Set before the run, because the spec only points at this environment.
  run.environ["TCLLIBPATH"] = run.project.LibPath();
  ProcessSpec spec;
  spec.argv = {run.env.PathTo("tclsh"), path};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = &run.environ;
  spec.cwd = run.cwd;
  spec.streams = Streams::kInherit;
  // The child shares the output stream, so text still buffered here would otherwise appear after
  // the child's own.
  run.out.flush();
  ProcessResult result = run.processes.Run(spec);
  std::string reason = FailureReason(result);
  if (!reason.empty()) {
    run.out << "\n";
    Fatal("Error while running " + fs::path(path).filename().string() + ": " + reason);
  }
}

}  // namespace

void Main(Run& run, Words argv) {
  run.tcl.limits = tcl::EvalLimits::FromSetting(run.GetEnv("WENDLE_EVAL_LIMITS"));
  run.project.FindRoot();
  run.config.Init();
  if (argv.empty()) {
    UseTool(run, "help", {});
    return;
  }
  while (!argv.empty() && StartsWith(argv.front(), "-")) {
    // The options every command-line tool answers stand for the tools that
    // answer them.
    if (argv.front() == "--help" || argv.front() == "-h") {
      argv.front() = "help";
      break;
    }
    if (argv.front() == "--version") {
      argv.front() = "version";
      break;
    }
    std::string option = Lshift(argv);
    if (option != "-verbose") Invalid("Unknown option: \"" + option + "\"");
    run.verbose = true;
  }
  std::string name = Lshift(argv);

  std::string script;
  bool needs_project = false;
  std::string candidate = (!name.empty() && name[0] == '/') ? name : run.cwd + "/" + name;
  if (!name.empty() && IsFile(*run.disk, candidate)) {
    script = run.Normalize(candidate);
    needs_project = true;
  } else if (const ToolDef* tool = FindTool(name)) {
    needs_project = tool->needstree;
  } else {
    Fatal("Unknown subcommand: \"" + name + "\"\nSee 'wendle help' for a list of commands.");
  }

  if (needs_project) {
    if (!run.project.InTree()) Fatal(kNotInTree);
    run.project.LoadInfo();
    SaveWendleInfo(run.out, run.project);
  }

  if (!script.empty()) {
    ExecuteScript(run, script, argv);
  } else {
    UseTool(run, name, argv);
  }
  run.out << "\n";
}

int ReportFailure(std::ostream& out, const Failure& failure) {
  if (failure.code() == "FATAL") {
    out << failure.message() << "\n";
    return 1;
  }
  // The file system's refusals are the machine's state, not faults of ours:
  // their messages name the file and the reason.
  Words code = Split(failure.code(), ' ');
  static const std::set<std::string> refusals = {"ENOSPC", "EDQUOT", "ENAMETOOLONG", "EISDIR", "ENOTDIR",
                                                 "EACCES", "EPERM",  "EROFS",        "ELOOP",  "ENOENT"};
  if (code.size() >= 2 && code[0] == "POSIX" && refusals.count(code[1])) {
    if (code[1] == "ENOSPC" || code[1] == "EDQUOT") out << "The disk is full: ";
    out << failure.message() << "\n";
    return 1;
  }
  // So is an environment without the home that a "~" path needs.
  if (failure.code() == "TCL VALUE PATH HOMELESS" || failure.code() == "TCL VALUE PATH NOUSER") {
    out << failure.message() << "\n";
    return 1;
  }
  out << "Unexpected error: " << failure.message() << "\n"
      << "(" << failure.code() << ")\n\n"
      << failure.trace() << "\n";
  // An unexpected error is a failure too: scripts and CI must see it.
  return 1;
}

}  // namespace wendle
