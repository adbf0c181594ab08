// End-to-end: the adoption guide formats without errors and quotes the
// generated test script exactly, and an existing project moved into the
// layout it describes tests as it says.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

TEST(AdoptionGuide, FormatsWithoutErrorsOrWarnings) {
  Cli cli;
  cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\n");
  cli.home.Write("proj/docs/adopting.wendledoc", ReadFile(SourceDir() + "/docs/adopting.wendledoc"));
  cli.cwd = cli.home / "proj";
  CliResult r = cli.Run({"docs"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Writing " + (cli.home / "proj/docs/adopting.html") + "\n\n");
  std::string html = cli.home.Read("proj/docs/adopting.html");
  EXPECT_NE(html.find("<h1>Bringing an Existing Project to Wendle</h1>\n"), std::string::npos);
  // The main test script it shows is the one that wendle generates.
  std::string example = "<pre class=\"example\">\n" + ReadFile(SourceDir() + "/tests/fixtures/all_tests.test") + "</pre>";
  EXPECT_NE(html.find(example), std::string::npos) << html;
}

// A library and its suite as they were: an all.tcl runner renamed, a test
// that reads a file next to it, a requirement with a two-digit component.
TEST(AdoptionGuide, AnExistingSuiteRunsInItsTargetDirectory) {
  Cli cli;
  cli.cwd = cli.home / "proj";
  cli.home.Write("proj/project.wendle",
                 "project linecount 1.0 \"A linecount\"\nprovide linecount\nrequire fileutil 1.1\n");
  cli.home.Write("proj/lib/linecount/pkgIndex.tcl",
                 "package ifneeded linecount 1.0 [list source [file join $dir linecount.tcl]]\n");
  cli.home.Write("proj/lib/linecount/linecount.tcl",
                 "package require fileutil\npackage provide linecount 1.0\n"
                 "proc count {file} { llength [split [string trim [fileutil::cat $file]] \\n] }\n");
  std::string runner = ReadFile(SourceDir() + "/tests/fixtures/all_tests.test");
  cli.home.Write("proj/test/linecount/all_tests.test", runner);
  cli.home.Write("proj/test/linecount/data.txt", "a\nb\nc\n");
  cli.home.Write("proj/test/linecount/count.test",
                 "package require tcltest 2.3\nnamespace import ::tcltest::test\npackage require linecount\n"
                 "test count-1 {} -body {count data.txt} -result 3\n"
                 "test count-2 {} -body {package vsatisfies [package require fileutil] 1.1} -result 1\n"
                 "::tcltest::cleanupTests\n");
  const char* notice = "Summarizing test results.  Use 'wendle -verbose test'\nto see the details.\n\n";
  CliResult r = cli.Run({"test"});
  EXPECT_EQ(r.out, std::string(notice) + "linecount:     \tTotal\t2\tPassed\t2\tSkipped\t0\tFailed\t0\n\n");
  EXPECT_EQ(r.status, 0);

  // Two-digit components are refused in the project file.
  cli.home.Write("proj/project.wendle", "project linecount 1.0 \"A linecount\"\nrequire fileutil 1.16\n");
  r = cli.Run({"test"});
  EXPECT_EQ(r.out, "Error in project.wendle: Invalid version string: \"1.16\"\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace wendle::testing
