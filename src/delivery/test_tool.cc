// The test tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

// The unnamed namespace lets this name be used again in other tool files without a clash at link
// time.
void Execute(Run& run, const Words& args) { NotAvailable("test"); }

}  // namespace

// The messages built by TargetFailed in tester.cc tell the user to run "wendle test" with a
// target, so the name here and that text must change together. The extern gives the const object
// external linkage, and 0 with kNoLimit lets the target, module and options all be left out.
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
