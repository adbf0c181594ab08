// The test tool.
#include <filesystem>

#include "delivery/tester.h"
#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

void Execute(Run& run, const Words& args) {
  Words options = args;
  std::string target, module;
  if (!options.empty() && !StartsWith(options.front(), "-")) target = Lshift(options);
  if (!options.empty() && !StartsWith(options.front(), "-")) module = Lshift(options);

  if (target.empty()) {
    // Options without a target have nothing to go to: every target runs.
    if (tester::Targets(run).empty()) Fatal("No test targets found in " + run.project.Root({"test"}) + ".");
    // Failed tests leave the output as it is but make the run's exit status 1,
    // so that scripts and CI see them; so in every kind of run below.
    if (run.verbose) {
      if (!tester::RunAll(run, "realtime")) run.exit_status = 1;
      return;
    }
    run.out << "Summarizing test results.  Use 'wendle -verbose test'\n"
               "to see the details.\n\n";
    if (!tester::RunAll(run, "quiet")) run.exit_status = 1;
    return;
  }

  std::error_code ec;
  if (!fs::is_directory(run.project.Root({"test", target}), ec)) {
    Fatal("'" + target + "' is not a valid test target.");
  }
  if (!tester::RunTest(run, target, module, options)) run.exit_status = 1;
}

}  // namespace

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
)",
    &Execute,
};

}  // namespace wendle
