// The build tool: libraries, applications, the release build and the build
// for another platform.
#include <algorithm>

#include "delivery/build.h"
#include "delivery/release.h"
#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"

namespace wendle {

namespace {

// Compares whole words: unlike the basekit patterns, names of libraries and applications take no
// wildcards.
bool Contains(const Words& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

void BuildLibs(Run& run, const Words& names) {
  if (names.empty()) return build::BuildAllLibs(run);
  // All names are checked before the first build, so "lib2 nolib lib1" builds nothing instead of
  // stopping halfway.
  for (const auto& lib : names)
    if (!Contains(run.project.ProvideNames(), lib))
      Fatal("No such library is provided in project.wendle: \"" + lib + "\"");
  // Builds in the order of the command line, not of the project file; a name given twice is built
  // twice.
  for (const auto& lib : names) build::BuildLib(run, lib);
}

// Works as BuildLibs does: no names means all applications, and one unknown name stops the command
// before anything is wrapped.
void BuildApps(Run& run, const Words& names) {
  if (names.empty()) return build::BuildAllApps(run);
  for (const auto& app : names)
    if (!Contains(run.project.AppNames(), app)) Fatal("App \"" + app + "\" is not defined in project.wendle.");
  for (const auto& app : names) build::BuildApp(run, app);
}

// Takes the words by value, because Lshift removes them from the list as they are read.
void BuildFor(Run& run, Words args) {
  CheckArgs("wendle build for", 1, kNoLimit, "platform ?options...?", args);
  std::string platform = Lshift(args);
  std::string version;
  // Threaded kits are the default. The version above stays empty unless it is given, which leaves
  // the choice to the newest matching kit.
  std::string threads = "yes";
  ForOption(
      args,
      [&](const std::string& option) {
        // Takes the option's value from the same list that ForOption walks, so the value is not
        // taken for the next option. Returning false has the word reported as an unknown option.
        if (option == "-version") version = Lshift(args);
        else if (option == "-threads") threads = Lshift(args);
        else return false;
        return true;
      },
      true);
  // The accepted spellings are exact and in lower case. "maybe" is refused, and so is the empty
  // value left by a "-threads" with no word after it.
  bool yes = threads == "yes" || threads == "1" || threads == "true";
  bool no = threads == "no" || threads == "0" || threads == "false";
  if (!yes && !no) Fatal("Invalid -threads value: \"" + threads + "\"");
  // By now exactly one of yes and no is set, so passing yes alone is enough.
  release::BuildFor(run, platform, version, yes);
}

void Execute(Run& run, const Words& args) {
  Words rest = args;
  // Lshift gives an empty word for an empty list, so a bare "wendle build" takes the same branch
  // as "libapp".
  std::string sub = Lshift(rest);
  if (sub.empty() || sub == "libapp") {
    CheckArgs("wendle build libapp", 0, 0, "", rest);
    // The warnings come before any build output. Libraries go before applications because the
    // wrapper packs the files under lib, among them the teapot.txt that a library build writes.
    build::WarnUndeclaredRequires(run);
    build::BuildAllLibs(run);
    build::BuildAllApps(run);
  } else if (sub == "lib") {
    BuildLibs(run, rest);
  } else if (sub == "app") {
    BuildApps(run, rest);
  } else if (sub == "all") {
    CheckArgs("wendle build all", 0, 0, "", rest);
    // Unlike the branch for "libapp", this one leaves the order of its steps, and the decision to
    // stop, to the release code.
    release::BuildAll(run);
  } else if (sub == "for") {
    BuildFor(run, rest);
  } else {
    Fatal("Unknown subcommand: \"" + sub + "\"");
  }
}

}  // namespace

// Declared extern so that the const can be seen from other files. The limits pass any number of
// words on, and each subcommand checks its own.
extern const ToolDef kBuildTool = {
    "build",
    "Build applications and libraries",
    0,
    kNoLimit,
    "?subcommand? ?<args>...?",
    true,
    R"(
    The "wendle build" tool builds the project's applications and 
    provided libraries, as listed in the project.wendle file.  By
    default, all applications and libraries are built.

    wendle build
        Build all libraries and applications for the current platform.

    wendle build app ?<name>...?
        Build all of the applications.  Optionally, build the named
        applications.

    wendle build lib ?<name>...?
        Build all of the libraries.  Optionally, build the named libraries.

    wendle build all
        Performs all build related tasks for the current platform, halting
        on error:

        * Verifies all external depencies.
        * Runs all tests
        * Formats all documentation
        * Builds all library .zip files
        * Builds all executables
        * Builds all distributions

        This is the command you use when you are ready to cut a release.

    wendle build for <platform> ?-version <version>? ?-threads yes|no?
        Builds the project's standalone executables for the named platform
        with the basekit(s) in the local cache; a pattern such as 'linux-*'
        builds for every platform it matches.  By default, Wendle will
        choose the newest threaded basekits for the platform.  Use the
        options to select particular basekits.

        To see the available basekits, use

           wendle basekit list -source local

        Use 'wendle basekit get' to acquire additional basekits.  Wendle
        comes with basekits for win32-x86_64 (console and Tk),
        linux-unknown-aarch64 (console) and the current platform, which
        its repository client offers; others come from the repository it
        is pointed at ('teacup remote').  For example:

           wendle basekit get "base-*" "8.6.*" "win32-*"
           wendle build for win32-x86_64

        This command assumes that 'wendle build all' has been performed
        successfully; thus, it performs only these tasks:

        * Builds the project's standalone executables for the given platform.
        * Builds any "%platform"-based distribution sets for the given platform.

        NOTE: An application can only be built "cross-platform" when the
        application's code is pure-Tcl.  Wendle can pull binary external
        dependencies from repository.example.org, but cannot cross-compile
        locally-built binary extensions.
)",
    &Execute,
};

}  // namespace wendle
