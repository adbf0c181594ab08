#include "delivery/build.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "delivery/sources.h"
#include "environment/basekit.h"
#include "frontend/run.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/process.h"
#include "support/smartinterp.h"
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

// A package index only declares; these bounds stop one that does more.
constexpr int kIndexCommandLimit = 100000;
constexpr long kIndexTimeLimitMs = 2000;

// Packages that a basekit and every Tcl installation carry: Tcl and Tk with
// the packages of their own libraries.
const std::set<std::string>& BundledPackages() {
  static const std::set<std::string> names = {"Tcl",      "Tk",       "TclOO",   "Ttk",
                                              "http",     "msgcat",   "opt",     "platform",
                                              "platform::shell", "tcltest"};
  return names;
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The *.tcl files below dir, sorted, without following links to directories.
Words TclFiles(const std::string& dir) {
  Words files;
  std::error_code ec;
  if (!IsDirectory(dir)) return files;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->path().extension() == ".tcl" && it->is_regular_file(type_ec)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The package names that a pkgIndex.tcl declares with "package ifneeded".
std::set<std::string> IndexDeclarations(Run& run, const std::string& index) {
  std::set<std::string> declared;
  SmartInterp interp(run.tcl, SmartInterp::Commands::kSafe);
  Tcl_Interp* child = interp.interp();
  Tcl_LimitSetCommands(child, kIndexCommandLimit);
  Tcl_LimitTypeSet(child, TCL_LIMIT_COMMANDS);
  Tcl_Time until;
  Tcl_GetTime(&until);
  until.sec += kIndexTimeLimitMs / 1000;
  until.usec += (kIndexTimeLimitMs % 1000) * 1000;
  Tcl_LimitSetTime(child, &until);
  Tcl_LimitTypeSet(child, TCL_LIMIT_TIME);
  // Version guards such as "if {![package vsatisfies [package provide Tcl] 8.5]} return"
  // pass; nothing is loaded.
  interp.SmartAlias("package", "option ?arg ...?", 1, -1, [&declared](const Words& args) -> std::string {
    if (args[0] == "ifneeded" && args.size() >= 4) declared.insert(args[1]);
    if (args[0] == "vsatisfies") return "1";
    if (args[0] == "provide" || args[0] == "present" || args[0] == "require") return "8.6";
    return "";
  });
  // Scripts are usually built with [file join $dir ...]: only the commands
  // that compute names are there.
  interp.SmartAlias("file", "option ?arg ...?", 1, -1, [&run](const Words& args) -> std::string {
    static const std::set<std::string> pure = {"join", "dirname", "tail", "rootname", "extension", "split"};
    if (!pure.count(args[0])) return "";
    Words cmd = {"file"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return tcl::Invoke(run.tcl.interp(), cmd);
  });
  try {
    tcl::Invoke(child, {"set", "dir", fs::path(index).parent_path().string()});
    interp.Eval(ReadFile(index));
  } catch (const Failure&) {
    // An index that stops half-way declared what it declared.
  }
  return declared;
}

}  // namespace

std::string IndexWarning(Run& run, const std::string& lib) {
  std::string dir = run.project.Root({"lib", lib});
  std::string index = dir + "/pkgIndex.tcl";
  std::error_code ec;
  if (!fs::is_regular_file(index, ec)) {
    return "Warning: no pkgIndex.tcl in " + dir + "; package " + lib + " cannot be loaded from it";
  }
  if (IndexDeclarations(run, index).count(lib)) return "";
  return "Warning: " + index + " has no \"package ifneeded " + lib + "\"; package " + lib +
         " cannot be loaded from it";
}

void WarnUndeclaredRequires(Run& run) {
  Project& project = run.project;
  Words files;
  if (project.AppNames().empty()) {
    for (const auto& lib : project.ProvideNames()) Ladd(files, TclFiles(project.Root({"lib", lib})));
  } else {
    Ladd(files, TclFiles(project.Root({"lib"})));
    for (const auto& app : project.AppNames()) {
      std::error_code ec;
      if (fs::is_regular_file(project.AppLoader(app), ec)) Ladd(files, {project.AppLoader(app)});
    }
  }
  std::set<std::string> known(BundledPackages());
  for (const auto& name : project.RequireNames(true)) known.insert(name);
  for (const auto& name : project.ProvideNames()) known.insert(name);
  struct Use {
    std::string file;
    int line;
  };
  std::vector<std::pair<std::string, Use>> uses;  // in order of first use
  for (const auto& file : files) {
    for (const auto& cmd : sources::PackageCommands(ReadFile(file))) {
      if (cmd.sub != "require") {
        known.insert(cmd.name);
      } else if (!cmd.optional) {
        uses.push_back({cmd.name, {file, cmd.line}});
      }
    }
  }
  std::set<std::string> warned;
  for (const auto& [name, use] : uses) {
    if (known.count(name) || !warned.insert(name).second) continue;
    run.out << "Warning: \"package require " << name << "\" at " << use.file << ":" << use.line
            << ", but project.wendle has no \"require " << name << "\"\n";
  }
}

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
  WriteFile(libdir + "/teapot.txt", TeapotTxt(lib, project.Version()));
  std::string teapot = project.WendleDir({"teapot"});
  std::error_code ec;
  fs::create_directories(teapot, ec);
  if (ec) RaisePosix(ec.value(), "can't create directory \"" + teapot + "\": ");
  run.out << "\nBuilding lib " << lib << ":\n";
  std::string warning = IndexWarning(run, lib);
  if (!warning.empty()) run.out << warning << "\n";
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
