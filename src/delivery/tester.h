// The test runner: runs a project's tcltest suites in child tclsh processes,
// one at a time, and reduces their output to a pass or fail verdict.
#pragma once

#include <string>

#include "delivery/delivery.h"
#include "support/util.h"

namespace wendle {


namespace tester {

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
bool RunAll(const Delivery& d, const std::string& mode);

/// Runs <root>/test/<target>/<module>.test (all_tests.test for an empty module)
/// in real time, passing options on to it as separate words; returns true when
/// its output reports no failure and no test file error.  FATAL
/// "Cannot find '<module>.test'." before any child starts when there is no such
/// file, and as RunAll for a child that fails or output that is no verdict.
bool RunTest(const Delivery& d, const std::string& target, const std::string& module, const Words& options);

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
