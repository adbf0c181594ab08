// The test tool.

#include "delivery/tester.h"
#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"

namespace wendle {

namespace {

// Chooses between a run of all targets and a run of one. Results come back through
// run.exit_status, which is set to 1 on failure and otherwise left as it was; wrong use ends in
// Fatal instead.
void Execute(Run& run, const Words& args) {
  // A variable that cannot be used stops the run before anything runs.
  tester::Settings settings = tester::ReadSettings(run);
  // Needs the settings just read. Both steps come before the arguments are examined, so an
  // unusable variable is reported ahead of a mistyped target.
  tester::CheckApp(run, settings);
  Words options = args;
  std::string target, module;
  // Takes up to two leading words without a dash. "mylib parser -match a*" gives target "mylib",
  // module "parser" and options "-match a*"; "mylib -match a*" leaves the module empty. If the
  // first word is an option, the next line sees that same word, so there cannot be a module
  // without a target.
  if (!options.empty() && !StartsWith(options.front(), "-")) target = Lshift(options);
  if (!options.empty() && !StartsWith(options.front(), "-")) module = Lshift(options);

  if (target.empty()) {
    // Options without a target have nothing to go to: every target runs.
    if (tester::Targets(run).empty()) Fatal("No test targets found in " + run.project.Root({"test"}) + ".");
    // Failed tests leave the output as it is but make the run's exit status 1,
    // so that scripts and CI see them; so in every kind of run below.
    if (run.verbose) {
      if (!tester::RunAll(run, "realtime", settings)) run.exit_status = 1;
      return;
    }
    // Printed before the tests start, so the summary lines follow it.
    run.out << "Summarizing test results.  Use 'wendle -verbose test'\n"
               "to see the details.\n\n";
    if (!tester::RunAll(run, "quiet", settings)) run.exit_status = 1;
    return;
  }

  // Checked here so that a mistyped target is a usage failure and not a failed test run. The
  // module is passed on unchecked, and is empty when the whole target is meant.
  if (!IsDirectory(*run.disk, run.project.Root({"test", target}))) {
    Fatal("'" + target + "' is not a valid test target.");
  }
  if (!tester::RunTest(run, target, module, options, settings)) run.exit_status = 1;
}

}  // namespace

// The extern is needed because a const object at namespace scope is otherwise private to its
// source file, and the registry could not refer to it. Values are matched to the members of
// ToolDef by position. There is no upper limit on arguments, as tcltest options are open-ended,
// and a project tree is required because Execute resolves targets below its root.
extern const ToolDef kTestTool = {
    "test",
    "Executes the project test suite.",
    0,
    kNoLimit,
    "?<target> ?<module>?? ?<options>...?",
    true,
    R"(
    The "wendle test" tool executes the project Tcltest test suite.  By 
    default, "wendle test" runs the test suites for all subdirectories of
    <root>/test.  

    wendle test
        Runs all test subdirectories, summarizing the results.  To see
        the full output, use 'wendle -verbose test'

    wendle test <target> ?<options...>?
        Runs the test suite for the <target> subdirectory.

    wendle test <target> <module> ?<options...>?
        Runs the tests for the specific <module> within the <target>
        subdirectory.

    Any options are passed to tcltest(n).

    It is assumed that the target subdirectory contains a test script
    called "all_tests.test" that executes all of the other test scripts
    in the subdirectory.  Note that "wendle new" and "wendle add" create 
    the necessary script whenever a library package is added to the
    project.

    For continuous integration, these environment variables change how
    the tests run, leaving the command line and the output as they are.
    "wendle build all" and "wendle build for" honour them too.

    WENDLE_TEST_JUNIT=<file>
        Writes a JUnit XML report of the run to <file>: a testsuite
        per target, a testcase per test with its file and time, and
        the expected and actual result of each failure.  A target
        that could not run is reported as an error.

    WENDLE_TEST_TIMEOUT=<seconds>
        Stops a target that runs longer than this, together with
        every process it started, reports it as failed and goes on
        with the next target.  There is no limit by default.

    WENDLE_TEST_APP=<app>
        Runs the tests with the basekit and the packages of the
        application <app> as built in bin/ (its own lib/ first on the
        package path, the project's lib/ not on it), so that what the
        wrap left out fails the tests.  Test files that source files
        by path still read them from the sources.  "wendle build all"
        tests the sources, then <app> once it is built.

    WENDLE_TEST_JOBS=<n>
        Runs up to <n> targets at once, printing what one at a time
        prints.  Use it only when the targets share no files.
        'wendle -verbose test' still runs one at a time.

    A target whose all_tests.test calls runAllTests without excluding
    itself (-notfile all_tests.test) is reported and not started.
)",
    &Execute,
};

}  // namespace wendle
