// JUnit XML reports of test runs, for CI systems: what tcltest's output says
// about each test, and the report file made from it.
#pragma once

#include <string>
#include <vector>

#include "support/util.h"

namespace wendle::junit {

/// The tcltest -verbose levels a report needs beyond tcltest's default ones
/// ("body error"): a line for each passed and skipped test and its time.
extern const char* const kLevels;

/// One test as tcltest reported it.
struct Case {
  enum class Outcome { kPassed, kFailed, kSkipped, kError };
  std::string name;
  std::string file;     ///< the test file's name, as runAllTests announces it
  double seconds = 0;
  Outcome outcome = Outcome::kPassed;
  std::string message;  ///< failure: expected and actual result; skip: why; error: what happened
  std::string detail;   ///< failure: tcltest's whole report of the test; error: the output
};

/// One test target.
struct Suite {
  std::string name;
  std::string dir;       ///< the target's directory relative to the project root ("test/<target>")
  std::string script;    ///< the file the target's run started with
  double seconds = 0;
  std::string timestamp; ///< when it started, "YYYY-MM-DDTHH:MM:SS"
  std::vector<Case> cases;
  std::string output;    ///< what the run printed
};

/// The tests named in the output of a tcltest run made with kLevels, in the
/// order they ran.  A test counts as run in the last of files (test file
/// names) that the output announced on a line of its own; default_file until
/// one is.
std::vector<Case> Parse(const std::string& output, const Words& files, const std::string& default_file);

/// The output without the lines that the levels of kLevels add and that the
/// levels in shown (tcltest level names) do not: the output the run would
/// have printed without the report.
std::string Strip(const std::string& output, const Words& shown);

/// The JUnit XML document of the suites, one <testsuite> each inside
/// <testsuites name="<project>">.
std::string Xml(const std::string& project, const std::vector<Suite>& suites);

}  // namespace wendle::junit
