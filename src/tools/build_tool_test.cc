/*
 * Checks the build and release code and the build tool on top of it, without running a real
 * wrapper, generator, package client or Tcl shell. Each test loads a small project into a
 * temporary directory, prepares the answers of the outside programs and then calls the tool or a
 * build function. It compares the printed text, the recorded command lines and the files left
 * behind. Load has to come before the files that a test adds to the project, since it deletes the
 * project directory; the basekit cache lies outside it and survives.
 */
#include "delivery/build.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "delivery/release.h"
#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"
#include "support/temps.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// The default project has one of each case: foo is a standalone executable, gui has no -exetype
// and becomes a .kit, two libraries are provided, and the requirements come as a plain version and
// as a range. Tk is required too, but it is not expected in the wrapper's or the generator's
// package lists.
const char* kProject =
    "project foo 1.0 \"Foo project\"\n"
    "app foo -exetype exe\n"
    "app gui -gui\n"
    "provide lib1\n"
    "provide lib2\n"
    "require somepkg 2.3\n"
    "require Tk 8.6\n"
    "require other 1.0-2.0\n";

// A project whose outside programs are answered from memory.
struct BuildTest : ::testing::Test {
  // The answers are set before Load, whose Clear drops the record of started programs but keeps
  // the prepared answers.
  BuildTest() {
    Reply({"teacup", "default"}, t.dir / "repo/default");
    // The default repository is also among the linked ones. The wrapper's expected command line
    // names it once, and ahead of the other.
    Reply({"teacup", "link"}, "Shell /x\nRepository " + (t.dir / "repo/other") + "\nRepository " +
                                  (t.dir / "repo/default") + "\n");
    // Makes the shell an 8.6 one, which decides the basekits that fit and the branch a version
    // guard in a package index takes.
    Reply({"tclsh", "*/query.tcl"}, "8.6.13\n");
    t.dir.Write("kits/tcl", "tcl kit");
    t.dir.Write("kits/tk", "tk kit");
    Load(kProject);
  }
  // What the children whose command lines begin with words answer.
  void Reply(const Words& words, const std::string& out, const std::string& err = "", int status = 0) {
    // A later reply to the same words replaces the earlier one; AppFailures uses this to let one
    // program fail in several ways.
    processes.On(words, FakeProcesses::Exited(status, out, err));
  }
  // A fresh run in a project with this project file.
  void Load(const std::string& project_file) {
    // The old run is still there while its environ is handed to the new one; the assignment
    // destroys it only afterwards.
    t.run = std::make_unique<wendle::Run>(t.out, t.dir.path(), t.run->environ, processes);
    run().config.Init();
    // Fixed paths keep the tests independent of the programs installed on the machine. Nothing
    // needs to exist there, as the fake processes answer.
    for (const char* helper : {"teacup", "tclapp", "teapot-pkg", "tclsh"})
      run().config.Set(std::string("helper.") + helper, std::string("/opt/tcl/bin/") + helper);
    run().config.Set("helper.basekit.tcl", t.dir / "kits/tcl");
    run().config.Set("helper.basekit.tk", t.dir / "kits/tk");
    // Clears away the libraries, logs and products of an earlier Load, so that a second project in
    // the same test starts clean.
    fs::remove_all(t.dir / "proj");
    t.MakeProject(project_file);
    fs::create_directories(t.dir / "proj/bin");
    // Both libraries get an index that declares them at version 1.0, which keeps index warnings
    // out of tests about other things. The directories are made even if the project does not
    // provide them.
    for (const char* lib : {"lib1", "lib2"})
      t.dir.Write("proj/lib/" + std::string(lib) + "/pkgIndex.tcl",
                  "package ifneeded " + std::string(lib) + " 1.0 [list source [file join $dir x.tcl]]\n");
    // The project is read only now, after its files have been written.
    run().project.FindRoot();
    run().project.LoadInfo();
    // Drops what the setup printed and started, so a test sees its own output and commands alone.
    t.out.str("");
    processes.Clear();
  }
  wendle::Run& run() { return *t.run; }
  std::string Root() const { return t.dir / "proj"; }
  // The command lines of the outside programs other than the shell, one a
  // line, with the working directory of the wrapper and the generator.
  std::string Log() const {
    std::string log;
    for (const ProcessSpec& spec : processes.started) {
      std::string line = FakeProcesses::Line(spec);
      // Shell runs are left out, so an empty log means that no client, wrapper or generator was
      // started.
      if (StartsWith(line, "tclsh ")) continue;
      log += FakeProcesses::Line(spec, !StartsWith(line, "teacup ")) + "\n";
    }
    return log;
  }
  // The command lines of one program.
  Words Calls(const std::string& program) const {
    Words calls;
    // The working directory is shown for the wrapper and the generator, whose relative arguments
    // such as "bin/foo.tcl" depend on it. Splitting leaves an empty piece after the last newline,
    // which is dropped below.
    for (const auto& line : Split(processes.Log(program, program != "teacup" && program != "tclsh"), '\n'))
      if (!line.empty()) calls.push_back(line);
    return calls;
  }
  // Asked of the run rather than written out, so the expected file names fit the machine that runs
  // the tests.
  std::string Platform() { return run().tcl.PlatformId(); }
  // Runs the tool; a failure is shown as "[code] message".
  std::string Tool(const Words& args) {
    // Starts from empty output. What was printed before a failure stays in front of it, so the
    // tests also see how far a build got.
    t.out.str("");
    try {
      UseTool(run(), "build", args);
    } catch (const Failure& f) {
      t.out << "[" << f.code() << "] " << f.message() << "\n";
    }
    return t.out.str();
  }
  // The file name alone carries the kit's flavor, threading, version and platform; the content
  // does not matter.
  void Cache(const std::string& name) { t.dir.Write("appdata/basekits/" + name, "foreign kit"); }

  // Has to be declared before t, which takes a reference to it: members are constructed in this
  // order and destroyed in the reverse one.
  FakeProcesses processes;
  TestRun t{processes};
};

TEST_F(BuildTest, AppsGetTheWrapperCommandLineAndALog) {
  // While the wrapper runs, it writes a temporary file, and the last log is whole.
  t.dir.Write("proj/.wendle/build_foo.log", "the last log\n");
  std::string written_to;
  // The handler runs in place of the wrapper, so it can look at the disk in the middle of a build.
  // The empty check limits this to the first build, as the later one writes another log.
  processes.On({"tclapp"}, [&](const ProcessSpec& spec) {
    if (written_to.empty()) {
      // The link under /proc/self/fd gives the path of the file behind the log descriptor. This
      // works on Linux only.
      written_to = fs::read_symlink("/proc/self/fd/" + std::to_string(spec.log_fd)).string();
      EXPECT_EQ(t.dir.Read("proj/.wendle/build_foo.log"), "the last log\n");
    }
    return FakeProcesses::Exited(0, "wrapping\n", "a warning\n");
  });
  build::BuildApp(run(), "foo");
  std::string exe = "foo-1.0-" + Platform();
  EXPECT_EQ(t.out.str(), "Building Console app foo as " + exe + "\nBasekit: " + (t.dir / "kits/tcl") + "\n");
  const std::string repos = " [-archive] [" + (t.dir / "repo/default") + "] [-archive] [" + (t.dir / "repo/other") + "]";
  // A standalone executable gets its basekit through -prefix. Both external requirements follow as
  // -pkgref, the range unchanged, and Tk is absent.
  EXPECT_EQ(Calls("tclapp"), Words{"tclapp (" + Root() + ") [bin/foo.tcl] [lib/*/*]" + repos + " [-out] [" + Root() +
                                   "/bin/" + exe + "] [-prefix] [" + (t.dir / "kits/tcl") +
                                   "] [-follow] [-pkgref] [somepkg 2.3] [-pkgref] [other 1.0-2.0]"});
  // Output and error output of the wrapper end up in one log.
  EXPECT_EQ(t.dir.Read("proj/.wendle/build_foo.log"), "wrapping\na warning\n");
  // The temporary file lies beside the log it will replace and carries the process id. The loop
  // below makes sure that none is left over.
  EXPECT_EQ(written_to, Root() + "/.wendle/.build_foo.log.tmp" + std::to_string(::getpid()));
  for (const auto& e : fs::directory_iterator(Root() + "/.wendle"))
    EXPECT_FALSE(IsTempName(e.path().filename().string())) << e.path();

  // A kit needs no basekit; a subdirectory inside a package adds a pattern.
  t.dir.Write("proj/lib/lib1/sub/x.tcl", "");
  processes.Clear();
  run().config.Set("helper.basekit.tk", "");
  // The environment has already been used by the first build; the reset makes it take up the
  // changed helper setting.
  run().env.Reset();
  build::BuildApp(run(), "gui");
  // The .kit has neither a platform in its name nor a -prefix, so the empty Tk basekit set above
  // does no harm. The third file pattern is there because of the subdirectory in lib1.
  EXPECT_EQ(Calls("tclapp"), Words{"tclapp (" + Root() + ") [bin/gui.tcl] [lib/*/*] [lib/*/*/*]" + repos + " [-out] [" +
                                   Root() + "/bin/gui-1.0.kit] [-follow] [-pkgref] [somepkg 2.3] [-pkgref] [other 1.0-2.0]"});
  EXPECT_EQ(Split(t.out.str(), '\n').back(), "");
  EXPECT_NE(t.out.str().find("Building GUI app gui as gui-1.0.kit\n"), std::string::npos);
  EXPECT_EQ(t.dir.Read("proj/.wendle/build_gui.log"), "wrapping\na warning\n");  // replaced, not appended
}

TEST_F(BuildTest, AppFailures) {
  // A wrapper that fails without a word leaves only the standard Tcl message to report.
  Reply({"tclapp"}, "", "", 2);
  std::string log = Root() + "/.wendle/build_foo.log";
  EXPECT_EQ(Tool({"app", "foo"}), "Building Console app foo as foo-1.0-" + Platform() + "\nBasekit: " +
                                       (t.dir / "kits/tcl") + "\n[FATAL] Error building app foo: child process exited abnormally\nSee " +
                                       log + " for details.\n");
  // The wrapper's own last words say why, wherever it wrote them.
  for (const auto& [out, err] : std::vector<std::pair<std::string, std::string>>{
           {"wrapping\n", "tclapp: no package \"x 1.0\"\n\n"}, {"wrapping\ntclapp: no package \"x 1.0\"", ""}}) {
    Reply({"tclapp"}, out, err, 1);
    EXPECT_EQ(Tool({"app", "foo"}), "Building Console app foo as foo-1.0-" + Platform() + "\nBasekit: " +
                                         (t.dir / "kits/tcl") + "\n[FATAL] Error building app foo: tclapp: no package \"x 1.0\"\nSee " +
                                         log + " for details.\n");
  }
  run().config.Set("helper.tclapp", t.dir / "missing/tclapp");
  // A program that cannot be started is a different case from one that exits with an error: no
  // status exists, and the message names the path and the system's reason.
  processes.On({t.dir / "missing/tclapp"}, FakeProcesses::NotStarted(ENOENT, t.dir / "missing/tclapp"));
  run().env.Reset();
  std::string out = Tool({"app", "foo"});
  EXPECT_NE(out.find("[FATAL] Error building app foo: couldn't execute \"" + (t.dir / "missing/tclapp") +
                     "\": no such file or directory\nSee " + log + " for details.\n"),
            std::string::npos)
      << out;

  run().config.Set("helper.basekit.tcl", "");
  run().env.Reset();
  processes.Clear();
  // The heading is printed before the basekit is looked up, so it precedes the failure. No
  // "Basekit:" line follows, and the wrapper is not started.
  EXPECT_EQ(Tool({"app", "foo"}), "Building Console app foo as foo-1.0-" + Platform() +
                                       "\n[FATAL] Error building app foo: no basekit found.\n");
  EXPECT_TRUE(Calls("tclapp").empty());
}

TEST_F(BuildTest, LibsGetTeapotTxtAndTheGenerator) {
  Reply({"teapot-pkg"}, "made it\n");
  build::BuildLib(run(), "lib1");
  EXPECT_EQ(t.out.str(), "\nBuilding lib lib1:\nmade it\n");
  std::string txt = t.dir.Read("proj/lib/lib1/teapot.txt");
  // The library takes its version from the project, 1.0. Requirements are braced because each
  // holds a space, and the text ends without a newline.
  EXPECT_EQ(txt, "Package          lib1 1.0\nMeta entrykeep \nMeta included    *\nMeta platform    tcl\n"
                 "Meta require     {somepkg 2.3}\nMeta require     {other 1.0-2.0}");
  EXPECT_TRUE(fs::is_directory(Root() + "/.wendle/teapot"));
  EXPECT_EQ(Calls("teapot-pkg"), Words{"teapot-pkg (" + Root() + ") [generate] [-t] [zip] [-o] [" + Root() +
                                       "/.wendle/teapot] [" + Root() + "/lib/lib1]"});

  // Moving the file's time back by an hour makes a rewrite visible. The second build must leave a
  // file alone whose text would be the same, so the old time has to survive.
  auto old = fs::last_write_time(Root() + "/lib/lib1/teapot.txt") - std::chrono::hours(1);
  fs::last_write_time(Root() + "/lib/lib1/teapot.txt", old);
  build::BuildLib(run(), "lib1");
  EXPECT_EQ(fs::last_write_time(Root() + "/lib/lib1/teapot.txt"), old);

  // A failing generator is not the user's FATAL: its output travels on.
  Reply({"teapot-pkg"}, "made it\n", "", 1);
  try {
    build::BuildLib(run(), "lib2");
    // Reached when the build wrongly succeeds; without it the test would pass with nothing
    // checked.
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "CHILDSTATUS");
    EXPECT_EQ(f.message(), "made it\nchild process exited abnormally");
  }
}

TEST_F(BuildTest, DispatchBuildsNamedItemsAfterCheckingThemAll) {
  // The generator's answer is empty here, yet a line is still printed for it: hence the blank line
  // after each library heading. Only foo has a "Basekit:" line, since gui becomes a .kit.
  EXPECT_EQ(Tool({}), "\nBuilding lib lib1:\n\n\nBuilding lib lib2:\n\nBuilding Console app foo as foo-1.0-" +
                          Platform() + "\nBasekit: " + (t.dir / "kits/tcl") + "\nBuilding GUI app gui as gui-1.0.kit\n");
  Words order;
  // Collects the program names in the order they ran. Asking for a leading "t" drops the empty
  // piece after the last newline, and the client's lines are left out since they are not build
  // steps.
  for (const auto& line : Split(Log(), '\n'))
    if (StartsWith(line, "t") && !StartsWith(line, "teacup")) order.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(order, (Words{"teapot-pkg", "teapot-pkg", "tclapp", "tclapp"}));

  processes.Clear();
  // The good names around the bad one must not be built either, which the empty log below
  // confirms.
  EXPECT_EQ(Tool({"lib", "lib2", "nolib", "lib1"}), "[FATAL] No such library is provided in project.wendle: \"nolib\"\n");
  EXPECT_EQ(Tool({"app", "gui", "noapp"}), "[FATAL] App \"noapp\" is not defined in project.wendle.\n");
  EXPECT_EQ(Log(), "");
  // The named libraries are built in the order given, although the project file lists lib1 first.
  EXPECT_EQ(Tool({"lib", "lib2", "lib1"}), "\nBuilding lib lib2:\n\n\nBuilding lib lib1:\n\n");

  struct Case {
    Words args;
    std::string out;
  };
  // Two kinds of failure appear here. Wrong counts and bad -threads values are FATAL, while
  // unknown options keep the code INVALID, because the build tool does not turn them into fatal
  // ones as the basekit listing does. In the sixth case -threads is the last word, so its value is
  // empty.
  for (const Case& c : std::vector<Case>{
           {{"nosuch"}, "[FATAL] Unknown subcommand: \"nosuch\"\n"},
           {{"libapp", "x"}, "[FATAL] Usage: wendle build libapp \n"},
           {{"all", "x"}, "[FATAL] Usage: wendle build all \n"},
           {{"for"}, "[FATAL] Usage: wendle build for platform ?options...?\n"},
           {{"for", "linux-*", "-threads", "maybe"}, "[FATAL] Invalid -threads value: \"maybe\"\n"},
           {{"for", "linux-*", "-version", "8.6", "-threads"}, "[FATAL] Invalid -threads value: \"\"\n"},
           {{"for", "linux-*", "-thread", "yes"}, "[INVALID] Unknown option: \"-thread\"\n"},
           {{"for", "linux-*", "-threads", "no", "extra"}, "[INVALID] Unknown option: \"extra\"\n"},
       }) {
    EXPECT_EQ(Tool(c.args), c.out);
  }
}

TEST_F(BuildTest, EmptyProjectBuildsNothing) {
  // The directories lib1 and lib2 exist here as well, but the project does not provide them, so
  // they are not built.
  Load("project bare 0.1 \"Nothing\"\n");
  EXPECT_EQ(Tool({}), "");
  EXPECT_EQ(Log(), "");
}

TEST_F(BuildTest, ChoosesTheNewestMatchingCachedBasekitOfEachFlavor) {
  // 8.6.1 and 8.6.10 tell a comparison by number from one by text, and the kit for linux-y is
  // newer than both but counts only when the platform pattern lets it in.
  Cache("application-base-tcl-thread-8.6.1-linux-x");
  Cache("application-base-tcl-thread-8.6.10-linux-x");
  Cache("application-base-tcl-thread-8.6.12-linux-y");
  Cache("application-base-tk-thread-8.6.2-linux-x");
  Cache("application-base-tcl-8.6.5-linux-x");
  Cache("application-base-tk-8.6.3-win32-ix86.exe");
  // Names whose version Tcl cannot compare are never the newest.
  Cache("application-base-tcl-thread-8.6..11-linux-x");
  Cache("application-base-tk-thread-8.6.-linux-x");
  struct Case {
    // An empty version puts no limit on the choice; an empty tcl or tk says that no kit of that
    // flavor is expected.
    std::string platform, version;
    bool threads;
    std::string tcl, tk;
  };
  // With "8.6.1" just that version fits, whereas "8.6.1*" also fits 8.6.10, which then wins as the
  // newer one. Without threads, linux-x has the 8.6.5 Tcl kit and no Tk kit, so one flavor can be
  // found while the other is missing.
  for (const Case& c : std::vector<Case>{
           {"linux-x", "", true, "8.6.10", "8.6.2"},
           {"linux-*", "", true, "8.6.12", "8.6.2"},
           {"linux-x", "8.6.1", true, "8.6.1", ""},
           {"linux-x", "8.6.1*", true, "8.6.10", ""},
           {"linux-x", "", false, "8.6.5", ""},
           {"win32-ix86", "", false, "", "8.6.3"},
           {"macosx", "", true, "", ""},
       }) {
    // A flavor without a match comes back as a row with no version, so Has is asked before Get.
    auto [tcl, tk] = release::ChooseBasekits(run(), c.platform, c.version, c.threads);
    EXPECT_EQ(tcl.Has("version") ? tcl.Get("version") : "", c.tcl) << c.platform << " " << c.version;
    EXPECT_EQ(tk.Has("version") ? tk.Get("version") : "", c.tk) << c.platform << " " << c.version;
  }
}

TEST_F(BuildTest, BuildForNeedsBasekitsForEveryExeApp) {
  // Neither application has "-exetype exe", so there is nothing that a foreign basekit could be
  // used for.
  Load("project foo 1.0 \"Foo\"\napp foo\napp bar -gui\n");
  EXPECT_EQ(Tool({"for", "win32-ix86"}),
            "[FATAL] This project does not define any applications that are\n"
            "build as standalone executables, so there is nothing to\n"
            "do.\n");

  Load("project foo 1.0 \"Foo\"\napp foo -exetype exe\napp bar -gui -exetype exe\n");
  Cache("application-base-tcl-thread-8.6.1-win32-ix86.exe");
  // The Tcl kit for foo is in the cache, but the GUI application bar needs a Tk kit. The build
  // stops before foo is wrapped, as the empty call list at the end shows.
  EXPECT_EQ(Tool({"for", "win32-ix86"}),
            "[FATAL] This project requires a Tk basekit, but no Tk\n"
            "basekit that meets your constraints was found on\n"
            "the local disk.  Use 'wendle basekit list' to see\n"
            "the basekits available from the 'net, and \n"
            "'wendle basekit get' to retrieve the one you need.\n");
  // The cached kit is threaded, so asking for one without threads rules it out as well. With both
  // flavors missing, the Tcl one is reported.
  EXPECT_EQ(Tool({"for", "win32-ix86", "-threads", "0"}),
            "[FATAL] This project requires a Tcl-only basekit, but no \n"
            "Tcl-only basekit that meets your constraints was found \n"
            "on the local disk.  Use 'wendle basekit list' to see\n"
            "the basekits available from the 'net, and \n"
            "'wendle basekit get' to retrieve the one you need.\n");
  EXPECT_TRUE(Calls("tclapp").empty());
}

TEST_F(BuildTest, BuildForWrapsEachExeAppWithTheCachedBasekit) {
  // The application named kit has no -exetype and must be passed over: two wrapper calls are
  // expected for three applications.
  Load("project foo 1.0 \"Foo\"\napp foo -exetype exe\napp kit\napp bar -gui -exetype exe\n");
  Cache("application-base-tcl-thread-8.6.1-win32-ix86.exe");
  Cache("application-base-tk-thread-8.6.1-win32-ix86.exe");
  std::string cache = run().basekit.CacheDir();
  EXPECT_EQ(Tool({"for", "win32-ix86", "-threads", "true"}),
            "\n"
            "Wendle will now attempt to build this project's executables for \n"
            "platform 'win32-ix86'.  Wendle assumes that 'wendle build all'\n"
            "has already succeeded for the current platform--all tests\n"
            "pass, all documentation has been formatted, and any library\n"
            ".zip files have been built.\n"
            "\n"
            "\n"
            "Building Application(s)\n" +
                std::string(75, '-') +
                "\n"
                "Building Console app foo as foo-1.0-win32-ix86.exe\n"
                "Basekit: " + cache + "/application-base-tcl-thread-8.6.1-win32-ix86.exe\n"
                "Building GUI app bar as bar-1.0-win32-ix86.exe\n"
                "Basekit: " + cache + "/application-base-tk-thread-8.6.1-win32-ix86.exe\n"
                "\n"
                "***** Build Completed Successfully *****\n");
  Words calls = Calls("tclapp");
  // Ends the test on a wrong count, since calls[1] is read next. That call belongs to bar, the GUI
  // application, which must get the Tk kit.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[1].find("[-out] [" + Root() + "/bin/bar-1.0-win32-ix86.exe] [-prefix] [" + cache +
                          "/application-base-tk-thread-8.6.1-win32-ix86.exe] [-follow]"),
            std::string::npos)
      << calls[1];
}

// The heading that a release step prints: a blank line, the title and 75 dashes.
std::string Separator(const std::string& title) { return "\n" + title + "\n" + std::string(75, '-') + "\n"; }

TEST_F(BuildTest, ReleaseBuildStopsQuietlyWhenDependenciesAreMissing) {
  // The installed somepkg 2.3.4 satisfies the required 2.3, while nothing in the listing satisfies
  // other 1.0-2.0. One of two is therefore missing.
  Reply({"teacup", "list"}, "entity,name,version,platform\npackage,somepkg,2.3.4,tcl\n");
  EXPECT_EQ(Tool({"all"}), "wendle build all\n" + Separator("Verifying external dependencies") +
                               "External dependencies are not all up to date:\n\n"
                               "Dependency Status:\n"
                               "  somepkg 2.3                  (OK)\n"
                               "  other 1.0-2.0                (Not installed)\n"
                               "\n"
                               "1 required package(s) must be installed.\n"
                               "Use 'wendle deps update' to install them.\n");
  // The build stops without a Failure and leaves the exit status at 0; that nothing was built
  // shows in the missing wrapper and generator calls.
  EXPECT_EQ(run().exit_status, 0);
  EXPECT_TRUE(Calls("tclapp").empty());
  EXPECT_TRUE(Calls("teapot-pkg").empty());
}

TEST_F(BuildTest, ReleaseBuildFailsOnFailingTestsBeforeAnyProduct) {
  Load("project foo 1.0 \"Foo\"\napp foo\nprovide lib1\n");
  t.dir.Write("proj/test/t1/all_tests.test", "");
  // The shell's answer plays the test results. The script itself is an empty file that only has to
  // exist to be found.
  Reply({"tclsh", "*/all_tests.test"}, "all_tests.test:\tTotal\t1\tPassed\t0\tSkipped\t0\tFailed\t1\n");
  std::string out = Tool({"all"});
  EXPECT_EQ(Calls("tclsh"), Words{"tclsh [" + Root() + "/test/t1/all_tests.test]"});
  std::string head = "wendle build all\n" + Separator("Verifying external dependencies") +
                     "All dependencies are up to date.\n" + Separator("Running all tests");
  EXPECT_TRUE(StartsWith(out, head)) << out;
  EXPECT_NE(out.find("Failed\t1"), std::string::npos) << out;
  // The last 45 characters are exactly the failure text with its newlines. The size is compared
  // first so that the subtraction cannot wrap around.
  EXPECT_TRUE(out.size() > head.size() &&
              out.substr(out.size() - 45) == "\n\n[FATAL] Build failed due to test failures.\n")
      << out;
  EXPECT_TRUE(Calls("tclapp").empty());
  // A library build writes teapot.txt early on, so its absence shows that the libraries were not
  // reached.
  EXPECT_FALSE(fs::exists(Root() + "/lib/lib1/teapot.txt"));
}

TEST_F(BuildTest, ReleaseBuildOfAnEmptyProjectRunsTheFirstThreeSteps) {
  Load("project bare 0.1 \"Nothing\"\n");
  t.dir.Write("proj/test/t1/all_tests.test", "");
  Reply({"tclsh", "*/all_tests.test"}, "all_tests.test:\tTotal\t1\tPassed\t1\tSkipped\t0\tFailed\t0\n");
  std::string out = Tool({"all"});
  EXPECT_EQ(Calls("tclsh"), Words{"tclsh [" + Root() + "/test/t1/all_tests.test]"});
  std::string head = "wendle build all\n" + Separator("Verifying external dependencies") +
                     "All dependencies are up to date.\n" + Separator("Running all tests");
  ASSERT_TRUE(StartsWith(out, head)) << out;
  std::string rest = out.substr(head.size());
  size_t docs = rest.find(Separator("Formatting Documentation"));
  ASSERT_NE(docs, std::string::npos) << out;
  // The dashes start 25 characters after the heading does: one newline and the 24 letters and
  // spaces of "Formatting Documentation". Finding the same place from the front and from the back
  // proves that no other step printed a heading.
  EXPECT_EQ(rest.find("\n---"), docs + 25) << out;  // no other separator
  EXPECT_EQ(rest.rfind("\n---"), docs + 25) << out;
  // The closing line is 42 characters long with its two newlines; again the size is checked before
  // the subtraction.
  EXPECT_TRUE(rest.size() > 42 && rest.substr(rest.size() - 42) == "\n***** Build Completed Successfully *****\n")
      << out;
  // With no requirements, not even the package client is started; the log leaves out the shell run
  // of the tests.
  EXPECT_EQ(Log(), "");
}

TEST_F(BuildTest, BuildForMakesOnlyThePlatformDistributions) {
  // One distribution has %platform in its name and one has not. A build for another platform makes
  // the first kind and leaves the other to the full release build.
  Load("project foo 1.0 \"Foo\"\napp foo -exetype exe\n"
       "dist install {README.md}\ndist install-%platform {%apps README.md}\n");
  t.dir.Write("proj/README.md", "read me\n");
  Cache("application-base-tcl-thread-8.6.1-win32-ix86.exe");
  std::string out = Tool({"for", "win32-ix86"});
  EXPECT_NE(out.find(Separator("Building Distribution .zip File(s)") +
                     "Making foo-1.0-install-win32-ix86.zip...\n"
                     "\n***** Build Completed Successfully *****\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(fs::exists(Root() + "/foo-1.0-install-win32-ix86.zip"));
  EXPECT_FALSE(fs::exists(Root() + "/foo-1.0-install.zip"));
}

// What a starpack will miss is named as the build goes: a library that a
// wrapped extension needs and that neither the basekit, nor the wrapped
// files, nor every machine has.
TEST_F(BuildTest, WarnsAboutLibrariesThatAStarpackWillMiss) {
  Load("project foo 1.0 \"Foo\"\napp foo -exetype exe\napp gui -exetype exe -gui\n");
  // Covers each reason to stay quiet: libfoo.so.1 is among the wrapped files, the C and math
  // libraries and the loader are on every machine, and libtk-extra.so.1 is known to the Tk kit
  // alone.
  const Words needs = {"libsqlite3.so.0", "libfoo.so.1", "libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2",
                       "libX11.so.6", "libtk-extra.so.1"};
  t.dir.Write("proj/lib/ext/libtclsqlite.so", ElfImage(needs));
  // Lies one directory deeper than the extension that needs it, so the search has to cover nested
  // directories too.
  t.dir.Write("proj/lib/ext/sub/libfoo.so.1", ElfImage({"libc.so.6"}));
  t.dir.Write("proj/lib/ext/pkgIndex.tcl", "package ifneeded ext 1.0 {load [file join $dir libtclsqlite.so]}\n");
  // The bytes after the ELF image stand where a real kit has its archive; reading the needed
  // libraries must not stumble over them.
  t.dir.Write("kits/tk", ElfImage({"libtk-extra.so.1", "libc.so.6"}) + "the kit's zip");
  const std::string so = Root() + "/lib/ext/libtclsqlite.so";
  auto warning = [&](const std::string& lib, const std::string& app) {
    return "Warning: " + so + " needs " + lib + ", which neither the basekit nor the starpack of " + app + " holds\n";
  };
  // The same extension is judged once per application. For foo, whose kit is no ELF file, three
  // libraries are missing. For gui just libsqlite3.so.0 remains: its kit needs libtk-extra.so.1
  // itself, and libX11.so.6 is not reported for a Tk application.
  EXPECT_EQ(Tool({"app"}), "Building Console app foo as foo-1.0-" + Platform() + "\nBasekit: " + (t.dir / "kits/tcl") +
                               "\n" + warning("libsqlite3.so.0", "foo") + warning("libX11.so.6", "foo") +
                               warning("libtk-extra.so.1", "foo") + "Building GUI app gui as gui-1.0-" + Platform() +
                               "\nBasekit: " + (t.dir / "kits/tk") + "\n" + warning("libsqlite3.so.0", "gui"));
}

// A library directory that declares a version other than the project's is
// built and indexed at the project's: each declaration says so.
TEST_F(BuildTest, WarnsAboutALibraryThatDeclaresAnotherVersion) {
  Load("project foo 0.9 \"Foo\"\nprovide lib1\n");
  t.dir.Write("proj/lib/lib1/pkgIndex.tcl", "package ifneeded lib1 0.10 [list source [file join $dir lib1.tcl]]\n");
  t.dir.Write("proj/lib/lib1/lib1.tcl", "package require Tcl 8.6\npackage provide lib1 0.10\npackage provide other 2.0\n");
  // Neither line may give a warning: 0.9.0 is taken as equal to 0.9, and the value of $v cannot be
  // told from the text.
  t.dir.Write("proj/lib/lib1/same.tcl", "package provide lib1 0.9.0\npackage provide lib1 $v\n");
  const std::string dir = Root() + "/lib/lib1";
  EXPECT_EQ(Tool({"lib"}), "\nBuilding lib lib1:\n"
                           "Warning: " + dir + "/lib1.tcl:2 declares package lib1 0.10, but project.wendle gives it version 0.9\n"
                           "Warning: " + dir + "/pkgIndex.tcl:1 declares package lib1 0.10, but project.wendle gives it version 0.9\n\n");
}

TEST_F(BuildTest, WarnsAboutALibraryThatTclCannotLoad) {
  std::string dir = Root() + "/lib/lib1";
  // This text applies when an index exists but does not declare the package. It has no final
  // newline, because IndexWarning returns it without one.
  std::string none = "Warning: " + dir + "/pkgIndex.tcl has no \"package ifneeded lib1\"; package lib1 cannot be loaded from it";
  struct Case {
    std::string index;  // the text of pkgIndex.tcl
    std::string warning;
  };
  // The index has to be followed as a script, not searched as text. The guard for Tcl 9 fails
  // under the 8.6 shell, so the declaration in its else branch counts, while one in a comment does
  // not. The name must match in full, so lib1x is no lib1, and a declaration without version and
  // script is none.
  std::vector<Case> cases = {
      {"package ifneeded lib1 1.0 [list source [file join $dir lib1.tcl]]\n", ""},
      // The usual guard, and a script made with quotes and lists.
      {"if {![package vsatisfies [package provide Tcl] 8.5]} {return}\n"
       "package ifneeded lib1 1.0 \"source [list [file join $dir lib1.tcl]]\"\n",
       ""},
      {"if {[package vsatisfies [package provide Tcl] 9]} {\n  package ifneeded lib9 1.0 {}\n} else {\n"
       "  package ifneeded lib1 1.0 [list source [file join $dir lib1.tcl]]\n}\n",
       ""},
      // Commands that fail, or that an index has no business with, are passed over.
      {"source [file join $dir other.tcl]\npackage ifneeded lib1 1.0 {source x.tcl}\n", ""},
      {"exec touch [file join $dir pwned]\nopen [file join $dir pwned] w\nfile delete $dir\n"
       "package ifneeded lib1 1.0 {source x.tcl}\n",
       ""},
      {"package ifneeded lib1x 1.0 {source x.tcl}\n", none},
      {"package ifneeded lib1\n", none},
      {"# package ifneeded lib1 1.0 {source x.tcl}\n", none},
      {"", none},
      {"if {\npackage ifneeded lib1 1.0 {source x.tcl}\n", none},  // unparsable from there on
      // Variables cannot be set, so loops neither run nor grow values.
      {"foreach {p v} {lib1 1.0} { package ifneeded $p $v {source x.tcl} }\n", none},
      {"set x a\nwhile 1 {set x $x$x}\n", none},
      {"proc f {} {f; f}\nf\n", none},
      {"if 1 {if 1 {if 1 {if 1 {if 1 {if 1 {if 1 {if 1 {if 1 {if 1 {package ifneeded lib1 1.0 {}}}}}}}}}}}\n", ""},
  };
  for (const auto& c : cases) {
    t.dir.Write("proj/lib/lib1/pkgIndex.tcl", c.index);
    // The time limit catches an index such as "while 1 ..." that would otherwise keep the build
    // from ending.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(build::IndexWarning(run(), "lib1"), c.warning) << c.index;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.index;
  }
  // One index above tries to create this file with exec and with open. That it is absent shows
  // that such commands had no effect on the disk.
  EXPECT_FALSE(fs::exists(dir + "/pwned"));

  // The warning comes with the build, which goes on as before.
  fs::remove(dir + "/pkgIndex.tcl");
  Reply({"teapot-pkg"}, "made it\n");
  // A missing index has its own wording. It remains a warning: the generator still runs, and its
  // output follows.
  EXPECT_EQ(Tool({"lib", "lib1"}), "\nBuilding lib lib1:\nWarning: no pkgIndex.tcl in " + dir +
                                       "; package lib1 cannot be loaded from it\nmade it\n");
  EXPECT_EQ(Calls("teapot-pkg").size(), 1u);
}

TEST_F(BuildTest, WarnsAboutPackagesThatTheSourcesRequireUndeclared) {
  // Of the default project's parts this keeps somepkg as the only declared requirement, so that
  // each name below is unknown for a single reason.
  Load("project foo 1.0 \"Foo\"\napp foo\nprovide lib1\nrequire somepkg 2.3\n");
  t.dir.Write("proj/lib/lib1/lib1.tcl",
              "package require Tcl 8.6\n"
              "package require somepkg\n"   // declared
              "package require lib1\n"      // provided
              "package require vendored\n"  // provided by a directory of lib/
              "package require -exact undeclared 1.2\n"
              "package require msgcat\n"    // comes with Tcl
              "if {[catch {package require optional}]} { set fallback 1 }\n"
              "# package require commented\n"
              "package require $name\n"
              "set x [package require second]; package require undeclared\n");
  t.dir.Write("proj/lib/vendored/pkgIndex.tcl", "package ifneeded vendored 1.0 {source v.tcl}\n");
  t.dir.Write("proj/lib/vendored/v.tcl", "package provide vendored 1.0\npackage require third\n");
  // Tk is not declared either but must not be reported, and the repeated text::split must not give
  // a second warning.
  t.dir.Write("proj/bin/foo.tcl",
              "package require Tk\npackage require fourth\npackage require text::split\npackage require text::expander\n"
              "package require text::split\n");
  std::string warn = "Warning: \"package require ";
  std::string expected = warn + "undeclared\" at " + Root() + "/lib/lib1/lib1.tcl:5, but project.wendle has no \"require undeclared\"\n" +
                         warn + "second\" at " + Root() + "/lib/lib1/lib1.tcl:10, but project.wendle has no \"require second\"\n" +
                         warn + "third\" at " + Root() + "/lib/vendored/v.tcl:2, but project.wendle has no \"require third\"\n" +
                         warn + "fourth\" at " + Root() + "/bin/foo.tcl:2, but project.wendle has no \"require fourth\"\n" +
                         // The sub-packages of one module are one warning.
                         warn + "text::split\" at " + Root() + "/bin/foo.tcl:3, but project.wendle has no \"require text::split\""
                         ", nor \"require text::expander\" (at " + Root() + "/bin/foo.tcl:4)\n";
  std::string out = Tool({});
  // All warnings stand in front of the first build heading, so they are not lost among the output
  // of the builds.
  EXPECT_TRUE(StartsWith(out, expected + "\nBuilding lib lib1:\n")) << out;
  EXPECT_EQ(Calls("tclapp").size(), 1u);

  // The release build shows them with the dependencies.
  Reply({"teacup", "list"}, "entity,name,version,platform\npackage,somepkg,2.3.4,tcl\n");
  out = Tool({"all"});
  EXPECT_TRUE(StartsWith(out, "wendle build all\n" + Separator("Verifying external dependencies") + expected +
                                  "All dependencies are up to date.\n"))
      << out;

  // Without applications only the provided libraries count.
  Load("project foo 1.0 \"Foo\"\nprovide lib1\n");
  t.dir.Write("proj/lib/lib1/lib1.tcl", "package require fifth\n");
  // No application wraps the lib directory in this project, and "other" is not provided, so its
  // requirement of "sixth" must go unmentioned.
  t.dir.Write("proj/lib/other/other.tcl", "package require sixth\n");
  EXPECT_EQ(Tool({}), warn + "fifth\" at " + Root() + "/lib/lib1/lib1.tcl:1, but project.wendle has no \"require fifth\"\n"
                      "\nBuilding lib lib1:\n\n");
  // Building one kind of product names nothing.
  EXPECT_EQ(Tool({"lib"}), "\nBuilding lib lib1:\n\n");
}

}  // namespace
}  // namespace wendle::testing
