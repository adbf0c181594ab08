// End-to-end: the test tool against the real tclsh and tcltest.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// The usual all_tests.test of a test target.
std::string AllTests() { return ReadFile(SourceDir() + "/tests/fixtures/all_tests.test"); }

// The package under test, loaded through TCLLIBPATH.
const char* kLibrary =
    "package provide mylib 1.0\n"
    "proc double {x} { expr {2 * $x} }\n";
const char* kPkgIndex = "package ifneeded mylib 1.0 [list source [file join $dir mylib.tcl]]\n";

std::string TestFile(bool failing) {
  return std::string(
             "package require tcltest 2.3\n"
             "namespace import ::tcltest::test\n"
             "package require mylib\n"
             "test double-1 {} -body {double 2} -result 4\n"
             "test double-2 {} -body {double 3} -result ") +
         (failing ? "7" : "6") + "\n::tcltest::cleanupTests\n";
}

const char* kNotice =
    "Summarizing test results.  Use 'wendle -verbose test'\n"
    "to see the details.\n"
    "\n";

class TestTool : public ::testing::Test {
 protected:
  TestTool() {
    cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\n");
    cli.home.Write("proj/lib/mylib/mylib.tcl", kLibrary);
    cli.home.Write("proj/lib/mylib/pkgIndex.tcl", kPkgIndex);
    cli.cwd = cli.home / "proj";
  }
  void Target(const std::string& name, bool failing) {
    cli.home.Write("proj/test/" + name + "/all_tests.test", AllTests());
    cli.home.Write("proj/test/" + name + "/" + name + ".test", TestFile(failing));
  }
  // The summary lines in the order in which the directory lists the targets.
  std::string Summaries(const std::map<std::string, std::string>& lines) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(cli.home / "proj/test")) {
      text += lines.at(entry.path().filename().string()) + "\n";
    }
    return text;
  }
  Cli cli;
};

TEST_F(TestTool, SummaryOfAllTargetsAndExitStatus) {
  Target("app_foo", true);
  Target("mylib_with_a_long_name", false);
  std::string summaries = Summaries({
      {"app_foo", "app_foo:       \tTotal\t2\tPassed\t1\tSkipped\t0\tFailed\t1"},
      {"mylib_with_a_long_name", "mylib_with_a_long_name:\tTotal\t2\tPassed\t2\tSkipped\t0\tFailed\t0"},
  });
  // A failed test makes the exit status 1; the output stays the summary.
  CliResult r = cli.Run({"test"});
  EXPECT_EQ(r.out, kNotice + summaries + "\n");
  EXPECT_EQ(r.status, 1);
  // Options without a target are not used: every target runs.
  r = cli.Run({"test", "-match", "double-1"});
  EXPECT_EQ(r.out, kNotice + summaries + "\n");
  EXPECT_EQ(r.status, 1);

  Target("app_foo", false);
  r = cli.Run({"test"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNotice +
                       Summaries({
                           {"app_foo", "app_foo:       \tTotal\t2\tPassed\t2\tSkipped\t0\tFailed\t0"},
                           {"mylib_with_a_long_name",
                            "mylib_with_a_long_name:\tTotal\t2\tPassed\t2\tSkipped\t0\tFailed\t0"},
                       }) +
                       "\n");
}

TEST_F(TestTool, VerboseAndSingleTargetRunsHaveNoVerdict) {
  Target("app_foo", true);
  CliResult r = cli.Run({"-verbose", "test"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("==== double-2 FAILED\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("all_tests.test:\tTotal\t2\tPassed\t1\tSkipped\t0\tFailed\t1\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Summarizing"), std::string::npos);

  r = cli.Run({"test", "app_foo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("all_tests.test:\tTotal\t2\tPassed\t1\tSkipped\t0\tFailed\t1\n"), std::string::npos);

  // A second word beginning with "-" is an option, not a module.
  r = cli.Run({"test", "app_foo", "-match", "double-1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("all_tests.test:\tTotal\t2\tPassed\t1\tSkipped\t1\tFailed\t0\n"), std::string::npos)
      << r.out;

  // A module runs its own file, with the options after it.
  r = cli.Run({"test", "app_foo", "app_foo", "-match", "double-2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("app_foo.test:\tTotal\t2\tPassed\t0\tSkipped\t1\tFailed\t1\n"), std::string::npos)
      << r.out;
}

TEST_F(TestTool, Failures) {
  std::string root = cli.home / "proj";
  struct Case {
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string out;
  };
  std::string none = "No test targets found in " + root + "/test.\n";
  std::vector<Case> cases = {
      {[] {}, {"test"}, none},
      {[&] { cli.home.Write("proj/test/README", "plain file\n"); }, {"test"}, none},
      {[&] { cli.home.Write("proj/test/.hidden/all_tests.test", AllTests()); }, {"test"}, none},
      {[&] { Target("app_foo", false); }, {"test", "nosuch"}, "'nosuch' is not a valid test target.\n"},
      {[] {}, {"test", "README"}, "'README' is not a valid test target.\n"},
      {[] {}, {"test", "app_foo", "nomod", "-verbose"}, "Cannot find 'nomod.test'.\n"},
      {[&] { cli.home.Write("proj/test/app_foo/all_tests.test", "puts hello\nexit 3\n"); },
       {"test"},
       std::string(kNotice) +
           "\nError running tests for: app_foo\n--> hello\nchild process exited abnormally\n\n"
           "Use 'wendle -verbose test' or 'wendle test app_foo'\nto see the details.\n"},
      {[] {}, {"test", "app_foo"}, "hello\nError running tests: child process exited abnormally\n"},
  };
  for (const auto& c : cases) {
    c.setup();
    CliResult r = cli.Run(c.args);
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.status, 1) << c.args.back();
  }
}

TEST(NewProject, TestsFailUntilTheDummyTestIsFixed) {
  Cli cli;
  ASSERT_EQ(cli.Run({"new", "app", "demo", "demo"}).status, 0);
  cli.cwd = cli.home / "demo";
  CliResult r = cli.Run({"test"});
  EXPECT_EQ(r.out, std::string(kNotice) + "app_demo:      \tTotal\t1\tPassed\t0\tSkipped\t0\tFailed\t1\n\n");
  EXPECT_EQ(r.status, 1);

  r = cli.Run({"-verbose", "test"});
  EXPECT_NE(r.out.find("==== dummy-1.1 FAILED\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);

  r = cli.Run({"replace", "set a false", "set a true", "test/app_demo/app_demo.test"});
  EXPECT_EQ(r.out, "test/app_demo/app_demo.test\n\n");
  r = cli.Run({"test"});
  EXPECT_EQ(r.out, std::string(kNotice) + "app_demo:      \tTotal\t1\tPassed\t1\tSkipped\t0\tFailed\t0\n\n");
  EXPECT_EQ(r.status, 0);

  // The generated application runs from its sources with the project's packages.
  r = cli.Run({"run", "hello", "-x"});
  EXPECT_EQ(r.out, "demo 0.0a0\n\nArgs: <hello -x>\n\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace wendle::testing
