// The install tool.
#include <algorithm>
#include <cerrno>

#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/os.h"
#include "support/tcl.h"

namespace wendle {

// Declared early because Execute quotes this tool's usage while the definition below needs
// Execute's address. It must stay outside the unnamed namespace, or it would declare a different
// object.
extern const ToolDef kInstallTool;

namespace {

bool Has(const Words& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Whether the product at path is built: a regular file, links followed.
// One whose type cannot be told for another reason than not being there
// stops the installation with the reason.
bool Built(Run& run, const std::string& path) {
  FileInfo info;
  return StatFound(run.disk->Stat(path, true, info), path) && info.kind == FileInfo::kRegular;
}

// Without a slash, rfind returns npos and adding 1 wraps to 0, so "demo" comes back whole;
// "/p/bin/demo" gives "demo".
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void InstallLib(Run& run, const std::string& lib) {
  if (!Has(run.project.ProvideNames(), lib))
    Fatal("No such library is provided in project.wendle: \"" + lib + "\"");
  std::string zip = run.project.Root({".wendle", "teapot", run.project.ProvideZipFile(lib)});
  if (!Built(run, zip))
    Fatal("Cannot finish installation:\n--> Library .zip '" + BaseName(zip) + "' has not been built.");
  run.out << "Installing lib " << lib << " to local teapot...\n";
  run.teacup.InstallFile(zip);
}

void InstallApp(Run& run, const std::string& app) {
  if (!Has(run.project.AppNames(), app)) Fatal("No such application in project.wendle: \"" + app + "\"");
  // "." and ".." pass as file names in project.wendle, but in ~/bin they name directories.
  if (app == "." || app == "..") Fatal("Cannot install app \"" + app + "\": the name is a directory in ~/bin");
  std::string exe = run.project.Root({"bin", run.project.AppExeName(app)});
  if (!Built(run, exe))
    Fatal("Cannot finish installation:\n--> Executable '" + BaseName(exe) + "' has not been built.");
  std::string home = run.GetEnv("HOME");
  std::string bindir = run.Normalize((home.empty() ? std::string("~") : home) + "/bin");
  std::string dest = bindir + "/" + os::ExeFile(app);
  run.out << "Installing app " << BaseName(exe) << " as " << dest << "\n";
  // A fresh account has no ~/bin yet: make it, as a package manager would.
  if (int err = run.disk->MakeDirs(bindir)) FatalPosix(err, "can't create directory \"" + bindir + "\": ");
  // A link at the destination is replaced, as install(1) does: writing through
  // it would overwrite whatever it points to (a kept older version, or the
  // loader script in the project).  The copy keeps the executable's bits.
  try {
    CopyFile(WriteScope(bindir, *run.disk), exe, dest);
  } catch (const Failure& f) {
    if (StartsWith(f.code(), "POSIX ")) Fatal(f.message());
    throw;
  }
}

void Execute(Run& run, const Words& args) {
  // Lshift takes the first word off the list, so it works on a copy; what remains are the names to
  // install.
  Words names = args;
  std::string type = Lshift(names);
  if (type != "" && type != "app" && type != "lib") Fatal("Usage: " + ToolUsage(kInstallTool));
  // Each test rules out only the other type, so an empty type runs both loops, libraries first,
  // while "app" skips this one. With no names given, a loop covers everything the project lists.
  if (type != "app") {
    for (const auto& lib : Got(names) ? names : run.project.ProvideNames()) InstallLib(run, lib);
  }
  if (type != "lib") {
    for (const auto& app : Got(names) ? names : run.project.AppNames()) InstallApp(run, app);
  }
}

}  // namespace

extern const ToolDef kInstallTool = {
    "install",
    "Install applications and libraries",
    0,
    kNoLimit,
    "?app|lib? ?<name>...?",
    true,
    R"(
    The "wendle install" tool installs the project's applications and 
    provided libraries for use on the local system.  Applications are
    installed into the user's ~/bin directory, and libraries are installed
    into the local teapot repository.

    By default, all applications and libraries listed in project.wendle 
    are installed.

    wendle install app ?<name>...?
        Install all applications.  Optionally, install the named
        applications.

    wendle install lib ?<name>...?
        Install all libraries.  Optionally, install the named libraries.

    "wendle install" will output warnings for apps or libs that haven't
    been built.

    NOTE: "wendle install" doesn't build anything.  To ensure you're 
    installing the latest code, do a "wendle build" first.
)",
    &Execute,
};

}  // namespace wendle
