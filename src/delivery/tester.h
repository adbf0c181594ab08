// The test runner: runs a project's tcltest suites in child tclsh processes,
// one at a time, and reduces their output to a pass or fail verdict.
#pragma once

#include <optional>
#include <string>

#include "support/util.h"

namespace wendle {

struct Run;

namespace tester {

/// The full paths of the test targets: the directories directly under
/// <root>/test (symbolic links to directories too), in listing order, without
/// names that begin with a dot.  Empty when <root>/test does not exist.
Words Targets(Run& run);

/// Runs <target>/all_tests.test of every test target (the directories directly
/// under <root>/test, in listing order).  mode is "realtime" (the child's output
/// streamed as it comes; returns nullopt), "verbose" (each child's merged output
/// printed after it ends) or "quiet" (only the relabelled summary lines).  In the
/// two status modes returns true when every target reports no failure; every
/// target runs even after one has failed tests.  FATAL for an unknown mode, a
/// child that cannot run or exits non-zero, or a "Test file error:" line.
std::optional<bool> RunAll(Run& run, const std::string& mode);

/// Runs <root>/test/<target>/<module>.test (all_tests.test for an empty module)
/// in real time, passing options on to it as separate words.  FATAL
/// "Cannot find '<module>.test'." before any child starts when there is no such file.
void RunTest(Run& run, const std::string& target, const std::string& module, const Words& options);

/// The verdict of one target from its collected output: the summary lines
/// relabelled with the target name and whether the last one reports 0 failures
/// (true when there is none).  A "Test file error:" line raises FATAL.
struct Summary {
  Words lines;
  bool passed = true;
};
Summary Summarize(const std::string& target, const std::string& output);

}  // namespace tester
}  // namespace wendle
