#include "delivery/build.h"

#include <filesystem>

#include "environment/basekit.h"
#include "frontend/run.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/process.h"
#include "support/tcl.h"

namespace fs = std::filesystem;

namespace wendle::build {

namespace {

std::string Chop(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Runs a child with its standard output captured, failing as Tcl's exec
// does: the message carries what the child wrote, else why it failed.
std::string CaptureOutput(Run& run, const Words& argv) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.env = &run.environ;
  spec.cwd = run.cwd;
  spec.streams = Streams::kCapture;
  ProcessResult r = RunProcess(spec);
  if (!r.ok() || !r.err.empty()) {
    std::string code = !r.started ? "POSIX ENOENT" : r.signal ? "CHILDKILLED" : r.exit_code ? "CHILDSTATUS" : "NONE";
    std::string message = r.started ? Chop(r.out) : "";
    std::string said = r.err.empty() ? FailureReason(r) : Chop(r.err);
    if (!message.empty()) message += "\n";
    throw Failure(code, message + said);
  }
  return Chop(r.out);
}

}  // namespace

std::string TeapotTxt(const std::string& lib, const std::string& version) {
  return "Package          " + lib + " " + version +
         "\n"
         "Meta entrykeep \n"
         "Meta included    *\n"
         "Meta platform    tcl";
}

void BuildLib(Run& run, const std::string& lib) {
  Project& project = run.project;
  std::string libdir = project.Root({"lib", lib});
  WriteFile(project.Scope(), libdir + "/teapot.txt", TeapotTxt(lib, project.Version()));
  std::string teapot = project.WendleDir({"teapot"});
  std::error_code ec;
  fs::create_directories(teapot, ec);
  if (ec) RaisePosix(ec.value(), "can't create directory \"" + teapot + "\": ");
  run.out << "\nBuilding lib " << lib << ":\n";
  std::string output = CaptureOutput(run, {run.env.PathTo("teapot-pkg"), "generate", "-t", "zip", "-o", teapot, libdir});
  run.out << output << "\n";
}

void BuildAllLibs(Run& run) {
  for (const auto& lib : run.project.ProvideNames()) BuildLib(run, lib);
}

Words WrapperCommand(Run& run, const std::string& app, const Row* kdict) {
  Project& project = run.project;
  bool exe = project.AppExeType(app) == "exe";
  std::string current = exe ? run.tcl.PlatformId() : "";
  std::string platform = !exe ? "tcl" : kdict ? kdict->Get("platform") : current;
  std::string file = project.AppExeName(app, platform);
  std::string out = project.Root({"bin", file});
  bool gui = project.AppGui(app);
  run.out << "Building " << (gui ? "GUI" : "Console") << " app " << app << " as " << file << "\n";

  Words argv = {run.env.PathTo("tclapp"), "bin/" + app + ".tcl", "lib/*/*"};
  if (!project.Glob({"lib", "*", "*", "*"}).empty()) argv.push_back("lib/*/*/*");
  for (const auto& repo : run.teacup.Repos()) {
    argv.push_back("-archive");
    argv.push_back(repo);
  }
  argv.push_back("-out");
  argv.push_back(out);
  if (exe) {
    std::string basekit;
    if (platform == current) basekit = run.env.PathTo(gui ? "basekit.tk" : "basekit.tcl");
    else basekit = run.basekit.Get(*kdict);
    if (basekit.empty()) Fatal("Error building app " + app + ": no basekit found.");
    run.out << "Basekit: " << basekit << "\n";
    argv.push_back("-prefix");
    argv.push_back(basekit);
  }
  argv.push_back("-follow");
  for (const auto& pkg : project.RequireNames()) {
    argv.push_back("-pkgref");
    argv.push_back(pkg + " " + project.RequireVersion(pkg));
  }
  return argv;
}

void BuildApp(Run& run, const std::string& app, const Row* kdict) {
  Words argv = WrapperCommand(run, app, kdict);
  ProcessSpec spec;
  spec.argv = argv;
  spec.env = &run.environ;
  spec.cwd = run.project.Root();
  spec.streams = Streams::kLog;
  spec.log_file = run.project.WendleDir({"build_" + app + ".log"});
  ProcessResult r = RunProcess(spec);
  if (!r.ok())
    Fatal("Error building app " + app + ": " + FailureReason(r) + "\nSee " + spec.log_file + " for details.");
}

void BuildAllApps(Run& run) {
  for (const auto& app : run.project.AppNames()) BuildApp(run, app);
}

}  // namespace wendle::build
