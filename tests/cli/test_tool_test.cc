// End-to-end: the test tool against the real tclsh and tcltest.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/util.h"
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
// Tcl sets $dir only while it reads the index, so the file path is joined right then and stored in
// the ifneeded script. The list command keeps that path one word even if the directory name holds
// spaces.
const char* kPkgIndex = "package ifneeded mylib 1.0 [list source [file join $dir mylib.tcl]]\n";

// Builds a test file with two tests. double-1 passes in both variants, since 2 * 2 is 4; double-2
// gets 6 from double 3, so expecting 7 makes it fail. The cleanupTests call must stay last: it
// prints the summary, and another test cuts the text off at that point.
std::string TestFile(bool failing) {
  return std::string(
             "package require tcltest 2.3\n"
             "namespace import ::tcltest::test\n"
             "package require mylib\n"
             "test double-1 {} -body {double 2} -result 4\n"
             "test double-2 {} -body {double 3} -result ") +
         (failing ? "7" : "6") + "\n::tcltest::cleanupTests\n";
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size check has to come first: for a tail longer than the text, the unsigned subtraction
  // would wrap round and compare would throw std::out_of_range.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// As a plain char pointer this can only be joined with + to a std::string, which is why it is
// wrapped in std::string where a literal follows.
const char* kNotice =
    "Summarizing test results.  Use 'wendle -verbose test'\n"
    "to see the details.\n"
    "\n";

// Every test gets its own project holding the mylib package but no test targets. A test adds those
// with Target and then starts the tool through cli, with the project root as working directory.
class TestTool : public ::testing::Test {
 protected:
  TestTool() {
    cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\n");
    cli.home.Write("proj/lib/mylib/mylib.tcl", kLibrary);
    cli.home.Write("proj/lib/mylib/pkgIndex.tcl", kPkgIndex);
    cli.cwd = cli.home / "proj";
  }
  // A second call with the same name rewrites both files, which is how the tests switch a target
  // between failing and passing.
  void Target(const std::string& name, bool failing) {
    cli.home.Write("proj/test/" + name + "/all_tests.test", AllTests());
    cli.home.Write("proj/test/" + name + "/" + name + ".test", TestFile(failing));
  }
  // The summary lines in the order in which the directory lists the targets.
  std::string Summaries(const std::map<std::string, std::string>& lines) {
    std::string text;
    // The order of directory_iterator is unspecified, so the expected text is built from the same
    // kind of walk instead of a fixed or sorted order.
    for (const auto& entry : fs::directory_iterator(cli.home / "proj/test")) {
      // A directory entry without an expected line makes at() throw, which fails the test.
      text += lines.at(entry.path().filename().string()) + "\n";
    }
    return text;
  }
  Cli cli;
};

TEST_F(TestTool, SummaryOfAllTargetsAndExitStatus) {
  Target("app_foo", true);
  Target("mylib_with_a_long_name", false);
  // The name and its colon are padded to 15 characters: app_foo: has 8 and gets 7 spaces. The long
  // name has 23 with its colon and is neither padded nor cut.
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
  // Had -match been applied, double-2 would be skipped and app_foo would show Passed 1, Skipped 1,
  // Failed 0 with status 0.
  EXPECT_EQ(r.out, kNotice + summaries + "\n");
  EXPECT_EQ(r.status, 1);

  // Only app_foo is rewritten; the other target stays in place, so both lines are expected again.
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

// Every kind of run ends with status 1 when a test failed, a test file could
// not be run or tclsh could not start, and with its output as it was.
TEST_F(TestTool, ExitStatusOfEveryKindOfRun) {
  Target("app_foo", true);
  const std::string failed = "all_tests.test:\tTotal\t2\tPassed\t1\tSkipped\t0\tFailed\t1\n";
  const std::string passed1 = "all_tests.test:\tTotal\t2\tPassed\t1\tSkipped\t1\tFailed\t0\n";
  const std::string module_failed = "app_foo.test:\tTotal\t2\tPassed\t0\tSkipped\t1\tFailed\t1\n";
  const std::string module_passed = "app_foo.test:\tTotal\t2\tPassed\t1\tSkipped\t1\tFailed\t0\n";
  const std::string file_error = "Test file error: missing close-brace\n";
  const std::string no_start = "Error running tests: couldn't execute \"\": no such file or directory\n";
  struct Case {
    std::string state;  // "failing", "passing", "broken" (a test file that cannot run), "no tclsh"
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown;  // texts the output holds
  };
  std::vector<Case> cases = {
      {"failing", {"-verbose", "test"}, 1, {"==== double-2 FAILED\n", failed}},
      {"failing", {"test", "app_foo"}, 1, {"==== double-2 FAILED\n", failed}},
      // A second word beginning with "-" is an option, not a module.
      {"failing", {"test", "app_foo", "-match", "double-1"}, 0, {passed1}},
      // A module runs its own file, with the options after it.
      {"failing", {"test", "app_foo", "app_foo", "-match", "double-2"}, 1, {module_failed}},
      {"failing", {"test", "app_foo", "app_foo", "-match", "double-1"}, 0, {module_passed}},
      {"passing", {"-verbose", "test"}, 0, {"all_tests.test:\tTotal\t2\tPassed\t2\tSkipped\t0\tFailed\t0\n"}},
      {"passing", {"test", "app_foo"}, 0, {"all_tests.test:\tTotal\t2\tPassed\t2\tSkipped\t0\tFailed\t0\n"}},
      // A report sent to standard error still decides.
      {"failing", {"test", "app_foo", "-outfile", "stderr"}, 1, {"==== double-2 FAILED\n", failed}},
      {"passing", {"test", "app_foo", "-outfile", "stderr"}, 0, {"Failed\t0\n"}},
      {"broken", {"-verbose", "test"}, 1, {file_error}},
      {"broken", {"test", "app_foo"}, 1, {file_error}},
      {"broken", {"test", "app_foo", "app_foo", "-match", "double-1"}, 0, {module_passed}},
      {"no tclsh", {"-verbose", "test"}, 1, {no_start}},
      {"no tclsh", {"test", "app_foo"}, 1, {no_start}},
      {"no tclsh", {"test", "app_foo", "app_foo", "-match", "double-1"}, 1, {no_start}},
  };
  for (const auto& c : cases) {
    Target("app_foo", c.state == "failing");
    fs::remove(cli.home / "proj/test/app_foo/broken.test");
    if (c.state == "broken") cli.home.Write("proj/test/app_foo/broken.test", "if {\n");
    cli.env.erase("PATH");
    if (c.state == "no tclsh") cli.env["PATH"] = cli.home / "empty";
    CliResult r = cli.Run(c.args);
    std::string label = c.state + ": wendle " + Join(c.args, " ");
    EXPECT_EQ(r.status, c.status) << label << "\n" << r.out;
    for (const auto& text : c.shown) EXPECT_NE(r.out.find(text), std::string::npos) << label << "\n" << r.out;
    EXPECT_EQ(r.out.find("Summarizing"), std::string::npos) << label;
  }
}

// A test file that never calls cleanupTests, with one failing test: tcltest's
// summary counts nothing, yet the run must not pass.
TEST_F(TestTool, TestFileWithoutCleanupTestsIsNoPass) {
  Target("app_foo", true);
  std::string text = TestFile(true);
  // Keeps everything before the cleanupTests call, so both tests still run and double-2 still
  // fails.
  cli.home.Write("proj/test/app_foo/app_foo.test", text.substr(0, text.find("::tcltest::cleanupTests")));
  const std::string fault =
      "tcltest reported 1 failed test that its summary does not count; "
      "::tcltest::cleanupTests may be missing in a test file\n";
  const std::string advice = "\nUse 'wendle -verbose test' or 'wendle test app_foo'\nto see the details.\n";
  CliResult r = cli.Run({"test"});
  EXPECT_EQ(r.status, 1);
  // Only the start and the end of the output are compared exactly; the tcltest output between them
  // is just searched for the failed test.
  EXPECT_TRUE(StartsWith(r.out, std::string(kNotice) + "\nError running tests for: app_foo\n--> Tests running in interp:"))
      << r.out;
  EXPECT_NE(r.out.find("\n==== double-2 FAILED\n"), std::string::npos) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "\n" + fault + advice)) << r.out;

  r = cli.Run({"-verbose", "test"});
  EXPECT_EQ(r.status, 1);
  // The zero counts alone would look like a run without failures, so the status and the closing
  // message have to tell of the failed test.
  EXPECT_NE(r.out.find("all_tests.test:\tTotal\t0\tPassed\t0\tSkipped\t0\tFailed\t0\n"), std::string::npos) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "\nError running tests: " + fault)) << r.out;

  // Run on its own, the file prints no summary at all.
  r = cli.Run({"test", "app_foo", "app_foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n==== double-2 FAILED\n"), std::string::npos) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "\nError running tests: no tcltest summary was printed; "
                              "::tcltest::cleanupTests may be missing\n"))
      << r.out;
}

TEST_F(TestTool, Failures) {
  std::string root = cli.home / "proj";
  struct Case {
    // Runs just before its own case, not when the table is built.
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string out;
  };
  // The first three cases expect this message: no test directory yet, then one with just a plain
  // file, then one with just a hidden directory added.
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
    // What a setup writes stays for later cases, so their order matters. The README of the second
    // case serves the fifth, and the all_tests.test that exits with 3 serves the last two.
    c.setup();
    CliResult r = cli.Run(c.args);
    EXPECT_EQ(r.out, c.out) << c.args.back();
    // The status is 1 even where the script itself exits with 3.
    EXPECT_EQ(r.status, 1) << c.args.back();
  }
}

TEST(NewProject, TestsFailUntilTheDummyTestIsFixed) {
  Cli cli;
  // Without a generated project the remaining steps mean nothing, hence ASSERT, which ends the
  // test here.
  ASSERT_EQ(cli.Run({"new", "app", "demo", "demo"}).status, 0);
  cli.cwd = cli.home / "demo";
  CliResult r = cli.Run({"test"});
  EXPECT_EQ(r.out, std::string(kNotice) + "app_demo:      \tTotal\t1\tPassed\t0\tSkipped\t0\tFailed\t1\n\n");
  EXPECT_EQ(r.status, 1);

  r = cli.Run({"-verbose", "test"});
  EXPECT_NE(r.out.find("==== dummy-1.1 FAILED\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);

  // Turns the dummy test into a passing one, so the failing runs have to come before it. The
  // output names the changed file, followed by an empty line.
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
