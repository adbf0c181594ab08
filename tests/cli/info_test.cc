// End-to-end: loading the project file and the info tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.h"
#include "testutil.h"

namespace wendle::testing {
namespace {

// Runs the info tool on small projects in a scratch home and compares what it prints, and mostly
// its exit status, with fixed text. Each case starts from a fresh Cli: project files go under
// cli.home, then cwd and any environment or fake tclsh are set, and only then is Run called, as
// the child sees just what is there at that moment. The later tests vary the tclsh found, the
// state of the helper script and the validity of the project file.
TEST(Info, WorkedExample) {
  Cli cli;
  cli.home.Write("demo/project.wendle", ReadFile(SourceDir() + "/tests/fixtures/demo.wendle"));

  // The empty file is there for its directories: started two levels down, the tool must still
  // print the project root, not the working directory.
  cli.home.Write("demo/sub/dir/x", "");
  cli.cwd = cli.home / "demo/sub/dir";
  CliResult r = cli.Run({"info"});
  EXPECT_EQ(r.out, "demo 1.2: Demo project for the build system\n"
                   "\n"
                   "Project Tree:\n"
                   "    " + cli.home.path() + "/demo\n"
                   "\n"
                   "Applications:\n"
                   "    Name     Mode     ExeType\n"
                   "    -------  -------  -------\n"
                   "    demo     Console  exe    \n"
                   "    demogui  GUI      kit    \n"
                   "\n"
                   "Provided Libraries:\n"
                   "    demolib(n)\n"
                   "\n"
                   "Required Packages:\n"
                   "    Tcl       8.6          \n"
                   "    json      1.3          \n"
                   "    demoutil  1.2   (local)\n"
                   "\n"
                   "Distribution Sets:\n"
                   "    install-%platform\n"
                   "\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Info, MinimalProject) {
  Cli cli;
  cli.home.Write("p/project.wendle", "project p 0.1 \"Just a project\"\n");
  cli.cwd = cli.home / "p";
  CliResult r = cli.Run({"info"});
  // Tcl 8.6 is listed although the file has no require line, and sections with no entries lose
  // their headings too.
  EXPECT_EQ(r.out, "p 0.1: Just a project\n\nProject Tree:\n    " + cli.home.path() +
                       "/p\n\nRequired Packages:\n    Tcl  8.6  \n\n\n");
}


TEST(Info, EnvironmentWarnings) {
  struct {
    const char* tclsh;  // body of the fake tclsh; null for none on the PATH
    const char* warning;
  } cases[] = {
      {nullptr,
       "WARNING: Wendle cannot find the platform tclsh; it isn't\n"
       "on the PATH.  Please install ActiveTcl, or identify the\n"
       "correct tclsh using 'wendle config helper.tclsh'.\n\n"},
      {"exit 1\n",
       "WARNING: Wendle cannot identify the version of the \n"
       "current tclsh.  This implies that Wendle cannot execute\n"
       "it.  Please verify that the tclsh is working properly.\n\n"},
      {"echo 8.5.19\n",
       "WARNING: Your project requires Tcl 8.6, but the current\n"
       "tclsh is for Tcl 8.5.19.  Please change your requirement,\n"
       "or install the desired version of Tcl.\n\n"},
      {"echo 8.6.13\n", ""},
  };
  for (const auto& c : cases) {
    Cli cli;
    cli.home.Write("p/project.wendle", "project p 0.1 x\n");
    cli.cwd = cli.home / "p";
    if (c.tclsh) {
      cli.FakeProgram("tclsh", c.tclsh);
    } else {
      // This replaces the whole PATH with a directory that is not created, so a tclsh installed on
      // the machine cannot be found.
      cli.env["PATH"] = cli.home / "nothing";
    }
    CliResult r = cli.Run({"info"});
    // Whatever precedes the project heading is the warning, empty for 8.6.13 since its patch level
    // still meets 8.6. Without a heading, find gives npos and the whole output is compared.
    EXPECT_EQ(r.out.substr(0, r.out.find("p 0.1: x")), c.warning);
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Info, VersionQueryScriptIsWrittenOnce) {
  Cli cli;
  cli.home.Write("p/project.wendle", "project p 0.1 x\n");
  cli.cwd = cli.home / "p";
  cli.Run({"info"});
  EXPECT_EQ(cli.home.Read("appdata/temp/query.tcl"), "puts [info patchlevel]");
  struct stat before {}, after {};
  ::stat((cli.home / "appdata/temp/query.tcl").c_str(), &before);
  cli.Run({"info"});
  ::stat((cli.home / "appdata/temp/query.tcl").c_str(), &after);
  // A rewrite in place would change the modification time, and a new file renamed over the old one
  // would change the inode.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(Info, BadProjectFiles) {
  struct {
    const char* file;
    int status;
    const char* prefix;
  } cases[] = {
      {"project a 1.0 x\nrequire foo\n", 1,
       "Error in project.wendle: wrong # args: should be \"require name version ?options?\"\n"},
      {"project a 1.0 {x\n", 1, "Error in project.wendle at line 1: missing close-brace\n"},
      {"\xff\xfe\x00\x01 binary", 1, "Error in project.wendle: invalid command name"},
  };
  for (const auto& c : cases) {
    Cli cli;
    cli.home.Write("p/project.wendle", c.file);
    cli.cwd = cli.home / "p";
    CliResult r = cli.Run({"info"});
    EXPECT_EQ(r.out.substr(0, std::string(c.prefix).size()), c.prefix) << r.out;
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
}  // namespace wendle::testing
