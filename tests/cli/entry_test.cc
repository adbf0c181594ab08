// End-to-end: the entry point, dispatch, help and version.
#include <gtest/gtest.h>

#include <map>

#include <filesystem>

#include <sstream>

#include "frontend/entry.h"
#include "support/failure.h"
#include "support/normalize.h"
#include "tools/tool.h"
#include "support/util.h"
#include "testutil.h"

namespace wendle::testing {
namespace {

const char* kMinimalProject = "project demo 1.2 \"Demo project\"\n";

std::string ToolList() {
  return "\n"
         "wendle help ?<topic>?\n" +
         std::string(70, '-') +
         "\n"
         "wendle is a tool for working with Tcl projects.  It has\n"
         "the following subcommands:\n"
         "\n"
         "basekit  - Basekit Manager\n"
         "build    - Build applications and libraries\n"
         "config   - Wendle configuration tool.\n"
         "deps     - Manages external dependencies\n"
         "dist     - Build distribution .zip files\n"
         "docs     - Formats project documentation.\n"
         "env      - Describes the development environment.\n"
         "help     - Displays this help.\n"
         "info     - Displays the project metadata to the console.\n"
         "install  - Install applications and libraries\n"
         "new      - Create new project trees\n"
         "replace  - Global text replacement across files.\n"
         "run      - Runs the primary application.\n"
         "shell    - Opens a shell console on the project code.\n"
         "teapot   - Manages local teapot repository.\n"
         "test     - Executes the project test suite.\n"
         "version  - Displays the Wendle tool's version to the console.\n"
         "\n"
         "In addition, you can use 'wendle' to execute Tcl scripts in\n"
         "the context of the project's code base (i.e., with access to\n"
         "the project's packages):\n"
         "\n"
         "   $ wendle myfile.tcl args....\n"
         "\n"
         "Use 'wendle help <topic>' to see more about any tool.\n";
}

const char* kNotInTree =
    "This tool can only be used in a project tree.\n"
    "See \"wendle help\" for more information.\n";

struct Case {
  const char* name;
  std::vector<std::string> args;
  bool in_tree;
  int status;
  std::string out;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EntryTest : public ::testing::TestWithParam<Case> {};

TEST_P(EntryTest, PrintsAndExits) {
  const Case& c = GetParam();
  Cli cli;
  if (c.in_tree) {
    cli.home.Write("proj/project.wendle", kMinimalProject);
    cli.cwd = cli.home / "proj";
  }
  CliResult r = cli.Run(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryTest,
    ::testing::Values(
        Case{"Bare", {}, false, 0, ToolList()},
        Case{"Help", {"help"}, false, 0, ToolList() + "\n"},
        Case{"HelpHelp", {"help", "help"}, false, 0, ToolList() + "\n"},
        Case{"HelpInfo", {"help", "info"}, false, 0,
             "\nwendle info \n" + std::string(70, '-') +
                 "\nThe \"wendle info\" tool displays the project's metadata to the console \n"
                 "in human-readable form.\n\n"},
        Case{"HelpNoSuch", {"help", "nosuch"}, false, 1, "No help is available for this topic: \"nosuch\"\n"},
        Case{"HelpTwoWords", {"help", "a", "b"}, false, 1, "Usage: wendle help <topic>\n"},
        Case{"Version", {"version"}, false, 0,
             "Wendle 0.3.0: Wendle Project Automation System for Tcl/Tk\n\n"
             "Home Page: https://wendle.example.org\n\n"
             "Please submit bug reports to the issue tracker at the home page.\n\n"},
        Case{"VersionExtra", {"version", "x"}, false, 1, "Usage: wendle version \n"},
        Case{"DashDashHelp", {"--help"}, false, 0, ToolList() + "\n"},
        Case{"DashH", {"-h"}, false, 0, ToolList() + "\n"},
        Case{"DashHInTree", {"-verbose", "-h"}, true, 0, ToolList() + "\n"},
        Case{"DashDashHelpTopic", {"--help", "nosuch"}, false, 1, "No help is available for this topic: \"nosuch\"\n"},
        Case{"DashDashVersionInTree", {"--version"}, true, 0,
             "Wendle 0.3.0: Wendle Project Automation System for Tcl/Tk\n\n"
             "Home Page: https://wendle.example.org\n\n"
             "Please submit bug reports to the issue tracker at the home page.\n\n"},
        Case{"VerboseAlone", {"-verbose"}, false, 1,
             "Unknown subcommand: \"\"\nSee 'wendle help' for a list of commands.\n"},
        Case{"Unknown", {"frobnicate"}, false, 1,
             "Unknown subcommand: \"frobnicate\"\nSee 'wendle help' for a list of commands.\n"},
        Case{"InfoOutsideTree", {"info"}, false, 1, kNotInTree},
        Case{"ConfigOutsideTree", {"config"}, false, 1, kNotInTree},
        Case{"ReplaceTooFew", {"replace", "a", "b"}, false, 1,
             "Usage: wendle replace <target> <subtext> <file> ?<file>...?\n"},
        Case{"InfoExtra", {"info", "extra"}, true, 1, "Usage: wendle info \n"},
        Case{"ConfigNoWords", {"config"}, true, 1, "Usage: wendle config <subcommand> ?<arg>...?\n"},
        Case{"DistTwoWords", {"dist", "a", "b"}, true, 1, "Usage: wendle dist ?<name>?\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Entry, UnknownGlobalOptionIsAnUnexpectedErrorWithFailingStatus) {
  Cli cli;
  CliResult r = cli.Run({"-x", "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(StartsWith(r.out, "Unexpected error: Unknown option: \"-x\"\n(INVALID)\n\n")) << r.out;
}

// A "~" path without a home to expand it is the environment's fault, not
// ours: one line, as a file system's refusal is.
TEST(Entry, AMissingHomeIsOneLine) {
  for (const std::string& path : {std::string("~/bin"), std::string("~no-such-user-here/bin")}) {
    try {
      NormalizePath(RealDisk(), path, "/", std::nullopt);
      ADD_FAILURE() << path;
    } catch (const Failure& f) {
      std::ostringstream out;
      EXPECT_EQ(ReportFailure(out, f), 1);
      EXPECT_EQ(out.str(), f.message() + "\n") << path;
      EXPECT_NE(f.message(), "") << path;
    }
  }
}

TEST(Entry, EveryToolHasHelp) {
  // The usage lines as users read them; "help help" shows the tool list.
  const std::map<std::string, std::string> usage = {
      {"basekit", "wendle basekit ?<subcommand>? ?<name>...?"},
      {"build", "wendle build ?subcommand? ?<args>...?"},
      {"config", "wendle config <subcommand> ?<arg>...?"},
      {"deps", "wendle deps ?<subcommand>? ?<name>...?"},
      {"dist", "wendle dist ?<name>?"},
      {"docs", "wendle docs ?<target>?"},
      {"env", "wendle env "},
      {"help", "wendle help ?<topic>?"},
      {"info", "wendle info "},
      {"install", "wendle install ?app|lib? ?<name>...?"},
      {"new", "wendle new <template> <arg>..."},
      {"replace", "wendle replace <target> <subtext> <file> ?<file>...?"},
      {"run", "wendle run ?<arg>...?"},
      {"shell", "wendle shell "},
      {"teapot", "wendle teapot ?<subcommand>?"},
      {"test", "wendle test ?<target> ?<module>?? ?<options>...?"},
      {"version", "wendle version "},
  };
  EXPECT_EQ(ToolNames().size(), usage.size());
  for (const auto& name : ToolNames()) {
    ASSERT_TRUE(usage.count(name)) << name;
    Cli cli;
    CliResult r = cli.Run({"help", name});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_TRUE(StartsWith(r.out, "\n" + usage.at(name) + "\n" + std::string(70, '-') + "\n")) << name << "\n" << r.out;
    EXPECT_GT(r.out.size(), 120u) << name;
  }
}

TEST(Entry, ScriptRunsInChildTclshWithLibraryPath) {
  Cli cli;
  cli.home.Write("my proj/project.wendle", kMinimalProject);
  cli.home.Write("my proj/x.tcl", "puts \"args=$argv\"\nputs \"path=$env(TCLLIBPATH)\"\n");
  cli.cwd = cli.home / "my proj";
  CliResult r = cli.Run({"x.tcl", "a b", "c"});
  EXPECT_EQ(r.out, "args={a b} c\npath={" + cli.home.path() + "/my proj/lib}\n\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Entry, FailingScriptReportsItsStatus) {
  Cli cli;
  cli.home.Write("p/project.wendle", kMinimalProject);
  cli.home.Write("p/x.tcl", "puts hello\nexit 3\n");
  cli.cwd = cli.home / "p";
  CliResult r = cli.Run({"x.tcl"});
  EXPECT_EQ(r.out, "hello\n\nError while running x.tcl: child process exited abnormally\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Entry, ScriptOutsideTreeIsRefusedBeforeRunning) {
  Cli cli;
  cli.home.Write("x.tcl", "puts ran\n");
  CliResult r = cli.Run({"x.tcl"});
  EXPECT_EQ(r.out, kNotInTree);
  EXPECT_EQ(r.status, 1);
}

TEST(Entry, RegularFileNamedLikeAToolIsAScriptButADirectoryIsNot) {
  Cli cli;
  cli.home.Write("p/project.wendle", kMinimalProject);
  cli.home.Write("p/info", "puts script-ran\n");
  cli.cwd = cli.home / "p";
  EXPECT_EQ(cli.Run({"info"}).out, "script-ran\n\n");
  std::filesystem::remove(cli.home / "p/info");
  std::filesystem::create_directory(cli.home / "p/info");
  EXPECT_TRUE(StartsWith(cli.Run({"info"}).out, "demo 1.2: Demo project\n"));
}

TEST(Entry, ToolsWithoutTreeNeedDoNotLoadTheProject) {
  Cli cli;
  // A broken project file would fail any run that loads it.
  cli.home.Write("p/project.wendle", "set x 1\n");
  cli.cwd = cli.home / "p";
  EXPECT_EQ(cli.Run({"version"}).status, 0);
  CliResult r = cli.Run({"info"});
  EXPECT_EQ(r.out, "Error in project.wendle: invalid command name \"set\"\n");
}

// What the file system refuses is said in one line that names the file and
// the reason, with a failing status.
TEST(Entry, FileSystemRefusalsAreOneLine) {
  const std::string name(300, 'a');
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;  // "@" stands for the scratch directory
  } cases[] = {
      {"a wendle.config that is a directory", {"config", "set", "helper.tclsh", "/x"},
       "couldn't write \"@/appdata/wendle.config\": illegal operation on a directory\n"},
      {"an app name too long for a file name", {"new", "app", "p", name},
       "Creating an \"app\" tree at @/p/...\ncouldn't write \"@/p/bin/" + name + ".tcl\": file name too long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cli cli;
    cli.home.Write("proj/project.wendle", kMinimalProject);
    std::filesystem::create_directories(cli.home / "appdata/wendle.config");
    if (c.args[0] == "config") cli.cwd = cli.home / "proj";
    CliResult r = cli.Run(c.args);
    std::string out = c.out;
    for (size_t at; (at = out.find('@')) != std::string::npos;) out.replace(at, 1, cli.home.path());
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace wendle::testing
