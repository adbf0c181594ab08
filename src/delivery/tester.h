// The test runner: runs a project's tcltest suites in child tclsh processes,
// one at a time, and reduces their output to a pass or fail verdict.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "delivery/delivery.h"
#include "delivery/junit.h"
#include "support/util.h"

namespace wendle {


namespace tester {

/// How a run tests, as CI asks for it through the environment:
/// WENDLE_TEST_JUNIT, WENDLE_TEST_TIMEOUT, WENDLE_TEST_APP and
/// WENDLE_TEST_JOBS.  The default runs as the test tool always has.
struct Settings {
  /// The JUnit XML file to write (absolute); empty for none.
  std::string junit;
  /// How long one target may run; zero for no limit.
  std::chrono::milliseconds timeout{0};
  /// The application whose build runs the tests; empty for tclsh and lib/.
  std::string app;
  /// How many targets may run at once in the collecting modes.
  size_t jobs = 1;
  /// The suites reported so far in this run; every run of the tests in it
  /// adds its own and rewrites the file whole.
  std::shared_ptr<std::vector<junit::Suite>> suites = std::make_shared<std::vector<junit::Suite>>();
};

/// The settings of the run's environment.  FATAL, in one line naming the
/// variable, for a value that cannot be used: a time limit or a number of
/// jobs that is no positive number, an application that the project does not
/// define, a report path that is a directory.
Settings ReadSettings(const Delivery& d);

/// FATAL, in one line, when settings.app is not built for this platform
/// (kits: for any) or no basekit is known to run its tests.
void CheckApp(const Delivery& d, const Settings& settings);

/// The full paths of the test targets: the directories directly under
/// <root>/test (symbolic links to directories too), in listing order, without
/// names that begin with a dot.  Empty when <root>/test does not exist.
Words Targets(const Delivery& d);

/// Runs <target>/all_tests.test of every test target (the directories directly
/// under <root>/test, in listing order).  mode is "realtime" (the child's output
/// streamed as it comes), "verbose" (each child's merged output printed after it
/// ends) or "quiet" (only the relabelled summary lines).  Returns true when every
/// target reports no failure; every target runs even after one has failed tests.
/// FATAL for an unknown mode, a child that cannot run or exits non-zero, output
/// that is no verdict (Summary::fault), and in the two collecting modes a
/// "Test file error:" line; in real time such a line only makes the result false.
/// A target that passes its time limit, or whose main script would run
/// itself, is reported in one line and makes the result false; the run goes
/// on.  With settings.jobs above one the collecting modes run that many
/// targets at once and print exactly what one at a time prints.
bool RunAll(const Delivery& d, const std::string& mode, const Settings& settings = Settings());

/// Runs <root>/test/<target>/<module>.test (all_tests.test for an empty module)
/// in real time, passing options on to it as separate words; returns true when
/// its output reports no failure and no test file error.  FATAL
/// "Cannot find '<module>.test'." before any child starts when there is no such
/// file, and as RunAll for a child that fails or output that is no verdict.
bool RunTest(const Delivery& d, const std::string& target, const std::string& module, const Words& options,
             const Settings& settings = Settings());

/// Why the main script at path would run itself: it calls runAllTests, which
/// takes the test files of its own directory that match -file (default
/// "*.test") and no -notfile pattern, and its own name is such a file.  The
/// -file and -notfile values it sets win over those in options, which it
/// takes from its command line.  Empty when it would not, or when the script
/// cannot be read on disk (the run of it says why).
std::string SelfRun(const std::string& path, const Words& options, const Disk& disk = RealDisk());

/// What the collected output of one test script says.  Summary lines are the
/// lines that begin with "<script>:", relabelled with the target name padded
/// to 15 characters.
struct Summary {
  Words lines;
  /// The last summary line counts no failure (true when there is none).
  bool passed = true;
  /// The first "Test file error:" line; empty when there is none.
  std::string file_error;
  /// Why the output cannot count as a pass although nothing above says it
  /// failed: no summary line at all, or tests that tcltest reported as
  /// "==== <name> FAILED" while the summary counts no failure.  Empty otherwise.
  std::string fault;
};
Summary Summarize(const std::string& target, const std::string& output,
                  const std::string& script = "all_tests.test");

}  // namespace tester
}  // namespace wendle
