// End-to-end: the new tool, the generated project and its refresh on later runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "support/files.h"
#include "support/process.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// Runs the new tool and then puts the project it made to work, comparing output, exit status and
// files on disk. The first tests cover listing, usage and refusals, with Snapshot showing that a
// rejected name leaves the home unchanged. The later ones create a tree, start its programs
// through RunTclsh or the run and test tools, and edit project.wendle to see the change carried
// into the generated files. That refresh happens when a tool such as info loads the project, so
// cwd must be inside the tree and info must run between the edit and the checks.
const char* kList =
    "Wendle supports the following project tree types:\n"
    "\n"
    "\n"
    "  Type     Arguments\n"
    "  -------- ---------------------------------\n"
    "  app      project appname\n"
    "\n"
    "To see details about a particular tree type, enter\n"
    "\"wendle new <ttype>\" with no additional arguments.\n"
    "\n";

// Also the answer to a wrong number of arguments, with status 0. The space before the line break
// after "root of the" is part of the expected output.
const char* kAppUsage =
    "Usage: wendle new app project appname\n"
    "\n"
    "\n"
    "The \"app\" tree type creates a project tree skeleton for a Tcl\n"
    "application given a project name and an application name.\n"
    "\n"
    "The project name is used as the directory name for the root of the \n"
    "project tree.  The application name is used as the name of the\n"
    "application loader file and the application package,\n"
    "\n"
    "   <project>/bin/<appname>.tcl\n"
    "   <project>/lib/app_<appname>/...\n"
    "   <project>/test/app_<appname>/...\n"
    "\n";

// Every file and directory below root (appdata left out), with its content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // The map sorts by relative path, so two snapshots compare equal whatever order the directory is
  // read in. A tree with one script gives {"bin": "<dir>", "bin/a.tcl": its bytes}.
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (rel == "appdata") {
      // The tool keeps working files of its own in appdata, such as temp/query.tcl, which would
      // make snapshots differ. Skipping the entry with continue alone would still descend into it
      // on the next step.
      it.disable_recursion_pending();
      continue;
    }
    files[rel] = it->is_regular_file() ? ReadBinary(it->path().string()) : "<dir>";
  }
  return files;
}

TEST(New, ListUsageAndUnknownType) {
  Cli cli;
  EXPECT_EQ(cli.Run({"new"}).out, kList);
  // The app type takes exactly two arguments; these lists give it none, one and three.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"new", "app"},
                                               {"new", "app", "p"}, {"new", "app", "p", "a", "b"}}) {
    CliResult r = cli.Run(args);
    EXPECT_EQ(r.out, kAppUsage);
    EXPECT_EQ(r.status, 0);
  }
  // The type is looked up before arguments are counted: one argument would be too few for app, yet
  // the answer is about the unknown type.
  CliResult r = cli.Run({"new", "lib", "p"});
  EXPECT_EQ(r.out,
            "Wendle doesn't define a project tree type called \n"
            "\"lib\".  Enter \"wendle new\" without any other\n"
            "arguments to see a complete list of tree types.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(cli.home / "p"));
}

TEST(New, RefusesInsideATreeAndOverAnExistingName) {
  Cli cli;
  cli.home.Write("outer/project.wendle", "project outer 1.0 x\n");
  cli.home.Write("outer/sub/.keep", "");
  cli.cwd = cli.home / "outer/sub";
  // Inside a tree only the creation is refused; the list and the usage text stay available.
  EXPECT_EQ(cli.Run({"new"}).out, kList);
  EXPECT_EQ(cli.Run({"new", "app", "p"}).out, kAppUsage);
  CliResult r = cli.Run({"new", "app", "p", "a"});
  EXPECT_EQ(r.out,
            "Wendle will not create a project tree within another\n"
            "project tree.  Please move to a directory outside\n"
            "any project tree.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(cli.home / "outer/sub/p"));

  cli.cwd = cli.home.path();
  cli.home.Write("plain", "x");
  // A check that follows links would report this name as free, since its target does not exist.
  // The tool must see the link itself, or it could create the project at the target.
  fs::create_symlink(cli.home / "nowhere", cli.home / "dangling");
  for (const char* name : {"plain", "dangling"}) {
    r = cli.Run({"new", "app", name, "a"});
    EXPECT_EQ(r.out, std::string("A directory called \"") + name + "\" already exists here.\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_FALSE(fs::exists(cli.home / "nowhere"));
}

// Names are checked before the first write, because they end up in paths and in generated Tcl.
// "../evil" would leave the working directory, "x -gui" would add an option to the app line, and
// "[exit]" would be a command substitution.
TEST(New, RejectedNamesWriteNothing) {
  struct {
    const char* project;
    const char* app;
    const char* message;
  } cases[] = {
      {"../evil", "a", "Input \"project\" contains illegal characters or whitespace: \"../evil\""},
      {"x/y", "a", "Input \"project\" contains illegal characters or whitespace: \"x/y\""},
      {"my app", "a", "Input \"project\" contains illegal characters or whitespace: \"my app\""},
      {"", "a", "Input \"project\" requires a non-empty value."},
      {"p", "../../evil", "Input \"name\" contains illegal characters or whitespace: \"../../evil\""},
      {"p", "x -gui", "Input \"name\" contains illegal characters or whitespace: \"x -gui\""},
      {"p", "[exit]", "Input \"name\" contains illegal characters or whitespace: \"[exit]\""},
  };
  for (const auto& c : cases) {
    Cli cli;
    cli.home.Write("work/.keep", "");
    // Working one level below the home keeps a stray "../evil" inside the area that Snapshot
    // covers; from the home itself it would land outside and go unnoticed.
    cli.cwd = cli.home / "work";
    auto before = Snapshot(cli.home.path());
    CliResult r = cli.Run({"new", "app", c.project, c.app});
    EXPECT_EQ(r.out, std::string("Error in project.wendle: ") + c.message + "\n") << c.project << " " << c.app;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Snapshot(cli.home.path()), before) << c.project << " " << c.app;
  }
}


// The version reported by tclsh goes into the require line if the project file accepts it.
// Otherwise, and when tclsh fails or is absent, the project gets 8.6 and is still created with
// status 0.
TEST(New, TclVersionOfTheNewProject) {
  struct {
    const char* tclsh;  // body of the fake tclsh; null for none on the PATH
    const char* want;
  } cases[] = {
      {"echo 8.6.1\n", "require Tcl 8.6.1\n"},
      {"echo 8.6.13\n", "require Tcl 8.6\n"},  // 13 is not a version component the project file accepts
      {"exit 1\n", "require Tcl 8.6\n"},
      {nullptr, "require Tcl 8.6\n"},
  };
  for (const auto& c : cases) {
    Cli cli;
    if (c.tclsh) cli.FakeProgram("tclsh", c.tclsh);
    else cli.env["PATH"] = cli.home / "empty";
    CliResult r = cli.Run({"new", "app", "p", "a"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The line break in the wanted text matters: without it "require Tcl 8.6" would also match
    // "require Tcl 8.6.1".
    EXPECT_NE(cli.home.Read("p/project.wendle").find(c.want), std::string::npos) << c.want;
  }
}

// Runs a program outside the tool under test, with args[0] as the executable, so a script can also
// be started directly. Error output is merged into out, which lets callers check Tcl error
// messages there.
CliResult RunTclsh(const std::vector<std::string>& args, const std::string& cwd) {
  Environ env = CurrentEnviron();
  // With TCLLIBPATH set, Tcl could find packages outside the generated tree and hide a broken
  // package path in it.
  env.erase("TCLLIBPATH");
  ProcessSpec spec;
  spec.argv = args;
  spec.cwd = cwd;
  // The spec holds only a pointer, so env has to live until RunProcess returns.
  spec.env = &env;
  spec.streams = Streams::kMerged;
  ProcessResult r = RunProcess(spec);
  return {r.exit_code, r.out};
}

TEST(New, AppProjectWorksEndToEnd) {
  Cli cli;
  CliResult r = cli.Run({"new", "app", "demo", "demoapp"});
  EXPECT_EQ(r.out, "Creating an \"app\" tree at " + cli.home.path() + "/demo/...\n\n");
  ASSERT_EQ(r.status, 0);
  std::string root = cli.home / "demo";
  auto files = Snapshot(root);
  Words names;
  for (const auto& [name, content] : files) names.push_back(name);
  // Directories count as entries, and the map has already sorted the names, so an extra or missing
  // file anywhere in the tree fails this comparison.
  EXPECT_EQ(names, (Words{"README.md", "bin", "bin/demoapp.tcl", "docs", "docs/index.wendledoc", "docs/man1",
                          "docs/man1/demoapp.manpage", "lib", "lib/app_demoapp", "lib/app_demoapp/main.tcl",
                          "lib/app_demoapp/pkgIndex.tcl", "lib/app_demoapp/pkgModules.tcl", "lib/wendleinfo",
                          "lib/wendleinfo/pkgIndex.tcl", "lib/wendleinfo/pkgModules.tcl",
                          "lib/wendleinfo/wendleinfo.tcl", "project.wendle", "test", "test/app_demoapp",
                          "test/app_demoapp/all_tests.test", "test/app_demoapp/app_demoapp.test"}));
  EXPECT_EQ(files["project.wendle"],
            "project demo 0.0a0 \"Your project description\"\n"
            "homepage https://www.example.com/my-project\n"
            "app demoapp\n"
            "require Tcl 8.6\n"
            "\n"
            "dist install {\n"
            "    %apps\n"
            "    docs/*.html\n"
            "    docs/man*/*.html\n"
            "    README.md\n"
            "    LICENSE\n"
            "}\n");
  EXPECT_EQ(files["README.md"], "# demo\n\nA description of your new project.\n");
  EXPECT_TRUE(files["docs/index.wendledoc"].starts_with("<document \"demo Documentation Tree\">\n"));

  // The tools accept the new project.
  cli.cwd = root;
  r = cli.Run({"info"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("demo 0.0a0: Your project description\n")) << r.out;

  // The application runs under the real tclsh, through tclsh and as a script.
  const std::string want = "demo 0.0a0\n\nArgs: <x y>\n";
  EXPECT_EQ(RunTclsh({"tclsh", "bin/demoapp.tcl", "x", "y"}, root).out, want);
  // Started by its own path, the loader needs its execute permission and a working shell line,
  // which the run through tclsh does not test.
  EXPECT_EQ(RunTclsh({root + "/bin/demoapp.tcl", "x", "y"}, root).out, want);
  // The script lies outside the tree, so it gets the lib directory as an argument and adds it to
  // auto_path. An application without -gui and an unknown one both answer 0 to isgui.
  cli.home.Write("query.tcl",
                 "lappend auto_path [lindex $argv 0]\npackage require wendleinfo\n"
                 "puts [list [wendleinfo project] [wendleinfo version] [wendleinfo isgui demoapp] "
                 "[wendleinfo isgui nosuch] [wendleinfo homepage]]\n");
  EXPECT_EQ(RunTclsh({"tclsh", cli.home / "query.tcl", root + "/lib"}, root).out,
            "demo 0.0a0 0 0 https://www.example.com/my-project\n");

  // The generated test fails until the developer replaces it.
  r = RunTclsh({"tclsh", "all_tests.test"}, root + "/test/app_demoapp");
  // The one generated test is meant to fail, so a total of one with one failure shows that the
  // harness found and ran it.
  EXPECT_NE(r.out.find("==== dummy-1.1 dummy test FAILED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("all_tests.test:\tTotal\t1\tPassed\t0\tSkipped\t0\tFailed\t1"), std::string::npos) << r.out;
}

// Application names may hold "-" and ".", which end a Tcl variable name:
// the generated code must still load its package, run and test.
TEST(New, AppNamesWithHyphenAndDotRun) {
  for (const char* app : {"my-app", "a.b"}) {
    SCOPED_TRACE(app);
    Cli cli;
    ASSERT_EQ(cli.Run({"new", "app", "demo", app}).status, 0);
    std::string root = cli.home / "demo";
    cli.cwd = root;
    CliResult r = cli.Run({"run", "x"});
    // The run tool ends its output with one more blank line than the loader prints when started
    // directly.
    EXPECT_EQ(r.out, "demo 0.0a0\n\nArgs: <x>\n\n");
    EXPECT_EQ(r.status, 0);
    r = cli.Run({"test"});
    // These counts appear only if the test file got as far as running its single test, so they
    // also show that the package with the unusual name loaded.
    EXPECT_NE(r.out.find("\tTotal\t1\tPassed\t0\tSkipped\t0\tFailed\t1\n"), std::string::npos) << r.out;
  }
}

// A tree under a directory whose name is outside ASCII keeps its marked
// blocks in step with the project file in every locale.
TEST(New, MarkedBlocksFollowTheVersionUnderANonAsciiPath) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    Cli cli;
    cli.env["LANG"] = locale;
    // LC_ALL overrides LANG and the other locale variables, so a value inherited from the machine
    // cannot decide the case.
    cli.env["LC_ALL"] = locale;
    cli.home.Write("pr\xC3\xB8j/.keep", "");
    cli.cwd = cli.home / "pr\xC3\xB8j";
    ASSERT_EQ(cli.Run({"new", "app", "demo", "foo"}).status, 0);
    std::string root = cli.cwd + "/demo";
    std::string file = ReadFile(root + "/project.wendle");
    // Five is the length of "0.0a0". The replace changes file in place and returns it, so the
    // edited text is what gets written.
    cli.home.Write("pr\xC3\xB8j/demo/project.wendle", file.replace(file.find("0.0a0"), 5, "1.5"));
    cli.cwd = root;
    // The command is run for its side effect: loading the project rewrites the marked blocks with
    // version 1.5.
    ASSERT_EQ(cli.Run({"info"}).status, 0);
    // The space after 1.5 closes the version, so a longer one such as 1.5.1 would not match.
    EXPECT_NE(ReadFile(root + "/lib/app_foo/pkgIndex.tcl").find("package ifneeded app_foo 1.5 "), std::string::npos);
    EXPECT_NE(ReadFile(root + "/lib/app_foo/pkgModules.tcl").find("package provide app_foo 1.5\n"),
              std::string::npos);
  }
}

// The loader of a new app reports an error of the app in three lines and ends
// with status 1, so a script that runs it sees the failure; a FATAL error of
// the app prints its message alone.
TEST(New, LoaderEndsWithStatusOneAfterAnError) {
  Cli cli;
  ASSERT_EQ(cli.Run({"new", "app", "demo", "demoapp"}).status, 0);
  std::string root = cli.home / "demo";
  cli.cwd = root;
  ASSERT_EQ(cli.Run({"info"}).status, 0);
  // With no argument main raises a plain error, whose code is NONE; with "fatal" it returns an
  // error whose code is FATAL. The two runs below take these branches in turn.
  cli.home.Write("demo/lib/app_demoapp/main.tcl",
                 "namespace eval ::app_demoapp { namespace export main }\n"
                 "proc ::app_demoapp::main {argv} {\n"
                 "    if {$argv eq \"fatal\"} { return -code error -errorcode FATAL \"Bad input\" }\n"
                 "    error boom\n"
                 "}\n");
  CliResult r = RunTclsh({"tclsh", "bin/demoapp.tcl"}, root);
  EXPECT_EQ(r.status, 1);
  // The cut keeps everything through the first blank line, which is the fixed part. The stack
  // trace after it depends on Tcl's wording, so only its beginning is looked for.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2), "Unexpected error: boom\nError Code: (NONE)\n\n");
  EXPECT_NE(r.out.find("boom\n    while executing"), std::string::npos) << r.out;
  r = RunTclsh({"tclsh", "bin/demoapp.tcl", "fatal"}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Bad input\n");
}

TEST(New, LaterRunsChangeNothingUntilTheProjectFileDoes) {
  Cli cli;
  ASSERT_EQ(cli.Run({"new", "app", "demo", "demoapp"}).status, 0);
  std::string root = cli.home / "demo";
  cli.cwd = root;
  // Any first-time update is done here, so that the snapshot below starts from a settled tree.
  ASSERT_EQ(cli.Run({"info"}).status, 0);

  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // With every entry dated a day back, even a rewrite with identical content shows up as a newer
  // time. Directories are dated too, so a temporary file created and removed in one of them would
  // also be noticed.
  for (const auto& e : fs::recursive_directory_iterator(root)) fs::last_write_time(e.path(), old);
  auto before = Snapshot(root);
  ASSERT_EQ(cli.Run({"info"}).status, 0);
  EXPECT_EQ(Snapshot(root), before);
  for (const auto& e : fs::recursive_directory_iterator(root))
    EXPECT_EQ(fs::last_write_time(e.path()), old) << e.path();

  // A new version reaches every generated block.
  std::string project = cli.home.Read("demo/project.wendle");
  cli.home.Write("demo/project.wendle", project.replace(project.find("0.0a0"), 5, "1.0"));
  std::string modules = cli.home.Read("demo/lib/app_demoapp/pkgModules.tcl");
  // The line goes in just before the end marker, inside the block, and without a version. The
  // refresh must add one, turning it into "package require app_demoapp 1.0".
  modules.insert(modules.find("# -wendle-require-end"), "package require app_demoapp\n");
  cli.home.Write("demo/lib/app_demoapp/pkgModules.tcl", modules);
  ASSERT_EQ(cli.Run({"info"}).status, 0);
  modules = cli.home.Read("demo/lib/app_demoapp/pkgModules.tcl");
  EXPECT_NE(modules.find("package provide app_demoapp 1.0\n"), std::string::npos);
  EXPECT_NE(modules.find("package require app_demoapp 1.0\n# -wendle-require-end"), std::string::npos);
  EXPECT_NE(cli.home.Read("demo/lib/app_demoapp/pkgIndex.tcl").find("package ifneeded app_demoapp 1.0 "),
            std::string::npos);
  // The version printed by the application must follow too, not only the package files. Without
  // arguments the list between the angle brackets is empty.
  EXPECT_EQ(RunTclsh({"tclsh", "bin/demoapp.tcl"}, root).out, "demo 1.0\n\nArgs: <>\n");
}

}  // namespace
}  // namespace wendle::testing
