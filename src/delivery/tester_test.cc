#include "delivery/tester.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/failure.h"
#include "support/files.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

using testing::ScratchDir;

// The usual all_tests.test of a test target.
std::string AllTests() { return ReadFile(testing::SourceDir() + "/tests/fixtures/all_tests.test"); }

// A tcltest file with the given numbers of passing and failing tests.
std::string TestFile(int passing, int failing) {
  std::string text = "package require tcltest 2.3\nnamespace import ::tcltest::test\n";
  for (int i = 0; i < passing; ++i) text += "test ok-" + std::to_string(i) + " {} -body {set a 1} -result 1\n";
  for (int i = 0; i < failing; ++i) text += "test bad-" + std::to_string(i) + " {} -body {set a 1} -result 2\n";
  return text + "::tcltest::cleanupTests\n";
}

std::string SummaryLine(const std::string& label, int passing, int failing) {
  return label + "\tTotal\t" + std::to_string(passing + failing) + "\tPassed\t" + std::to_string(passing) +
         "\tSkipped\t0\tFailed\t" + std::to_string(failing);
}

// The message of a FATAL failure raised by f, or "no failure".
std::string FatalOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), "FATAL");
    return failure.message();
  }
  return "no failure";
}

// A project at <scratch>/proj whose run writes to the given stream.
struct Fixture {
  explicit Fixture(std::ostream& os) : run(os, dir / "proj", Env()) {
    dir.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\n");
    run.project.FindRoot();
  }
  Environ Env() const {
    Environ env = CurrentEnviron();
    env["HOME"] = dir.path();
    env["WENDLE_APP_DATA"] = dir / "appdata";
    env.erase("TCLLIBPATH");
    return env;
  }
  std::string Root() const { return dir / "proj"; }
  void Target(const std::string& name, int passing, int failing) const {
    dir.Write("proj/test/" + name + "/all_tests.test", AllTests());
    dir.Write("proj/test/" + name + "/" + name + ".test", TestFile(passing, failing));
  }
  // The target names in the order in which the runner visits them.
  Words Order() {
    Words names;
    for (const auto& path : tester::Targets(run)) names.push_back(fs::path(path).filename().string());
    return names;
  }
  ScratchDir dir;
  Run run;
};

TEST(Tester, SummarizeRelabelsAndCounts) {
  struct Case {
    std::string target, output;
    Words lines;
    bool passed;
    std::string fault;
  };
  std::string fail1 = SummaryLine("all_tests.test:", 1, 1);
  std::string pass2 = SummaryLine("all_tests.test:", 2, 0);
  std::string none = "no tcltest summary was printed; ::tcltest::cleanupTests may be missing";
  std::string uncounted = " that its summary does not count; ::tcltest::cleanupTests may be missing in a test file";
  std::string block = "\n==== bad-1 a failing test FAILED\n==== Contents of test case:\n\n"
                      "---- Result was:\n1\n---- Result should have been (exact matching):\n2\n"
                      "==== bad-1 FAILED\n\n";
  std::vector<Case> cases = {
      {"app_foo", "Tests began\nfoo.test\n" + fail1 + "\nSourced 1 Test Files.",
       {SummaryLine("app_foo:       ", 1, 1)}, false, ""},
      {"fourteen_chars", pass2, {SummaryLine("fourteen_chars:", 2, 0)}, true, ""},
      {"a_long_target_name", pass2, {SummaryLine("a_long_target_name:", 2, 0)}, true, ""},
      // Only the last summary line sets the count.
      {"x", fail1 + "\n" + pass2, {SummaryLine("x:             ", 1, 1), SummaryLine("x:             ", 2, 0)},
       true, ""},
      // A failure that the summary counts is an ordinary failure.
      {"x", block + fail1, {SummaryLine("x:             ", 1, 1)}, false, ""},
      // Failures that no summary counts (a test file without cleanupTests):
      // each test is named twice, and counted once.
      {"x", block + pass2, {SummaryLine("x:             ", 2, 0)}, true, "tcltest reported 1 failed test" + uncounted},
      {"x", block + "==== bad-2 FAILED\n" + SummaryLine("all_tests.test:", 0, 0),
       {SummaryLine("x:             ", 0, 0)}, true, "tcltest reported 2 failed tests" + uncounted},
      // No summary line at all is no verdict.
      {"x", "no summary here\n", {}, true, none},
      {"x", "", {}, true, none},
      {"x", block, {}, true, none},
      // A line merely mentioning the script is not a summary line, nor is a
      // line of equals signs without a test name.
      {"x", " all_tests.test:\tFailed\t3\n==== FAILED\n" + pass2, {SummaryLine("x:             ", 2, 0)}, true, ""},
  };
  for (const auto& c : cases) {
    tester::Summary s = tester::Summarize(c.target, c.output);
    EXPECT_EQ(s.lines, c.lines) << c.output;
    EXPECT_EQ(s.passed, c.passed) << c.output;
    EXPECT_EQ(s.fault, c.fault) << c.output;
    EXPECT_EQ(s.file_error, "") << c.output;
  }
  tester::Summary s = tester::Summarize("x", pass2 + "\nTest file error: missing close-brace\nTest file error: two");
  EXPECT_EQ(s.file_error, "Test file error: missing close-brace");
  // Another script's summary lines are read under its own name.
  s = tester::Summarize("x", SummaryLine("mod.test:", 0, 1) + "\n" + pass2, "mod.test");
  EXPECT_EQ(s.lines, Words{SummaryLine("x:             ", 0, 1)});
  EXPECT_FALSE(s.passed);
}

TEST(Tester, QuietRunPrintsRelabelledSummariesAndVerdict) {
  std::ostringstream out;
  Fixture f(out);
  f.Target("app_foo", 2, 1);
  f.Target("lib_bar", 3, 0);
  std::string expected;
  for (const auto& name : f.Order()) {
    expected += name == "app_foo" ? SummaryLine("app_foo:       ", 2, 1) : SummaryLine("lib_bar:       ", 3, 0);
    expected += "\n";
  }
  EXPECT_EQ(tester::RunAll(f.run, "quiet"), false);
  EXPECT_EQ(out.str(), expected);

  f.dir.Write("proj/test/app_foo/app_foo.test", TestFile(1, 0));
  out.str("");
  EXPECT_EQ(tester::RunAll(f.run, "quiet"), true);
  // The children found the project's library through TCLLIBPATH, set for the rest of the run.
  EXPECT_EQ(f.run.GetEnv("TCLLIBPATH"), f.Root() + "/lib");
}

TEST(Tester, VerboseRunPrintsWholeOutput) {
  std::ostringstream out;
  Fixture f(out);
  f.Target("app_foo", 1, 1);
  EXPECT_EQ(tester::RunAll(f.run, "verbose"), false);
  EXPECT_NE(out.str().find("==== bad-0 FAILED\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\n" + SummaryLine("all_tests.test:", 1, 1) + "\n"), std::string::npos);
}

TEST(Tester, TargetsAreDirectoriesWithoutDotNames) {
  std::ostringstream out;
  Fixture f(out);
  EXPECT_EQ(f.Order(), Words{});  // no test directory at all
  f.dir.Write("proj/test/README", "not a target\n");
  f.dir.Write("proj/test/.hidden/all_tests.test", AllTests());
  EXPECT_EQ(f.Order(), Words{});
  f.Target("app_foo", 1, 0);
  EXPECT_EQ(f.Order(), Words{"app_foo"});
}

// An output stream that calls back with everything written so far, as it is written.
class WatchBuf : public std::streambuf {
 public:
  explicit WatchBuf(std::function<void(const std::string&)> on) : on_(std::move(on)) {}
  std::string seen;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    seen.append(s, static_cast<size_t>(n));
    on_(seen);
    return n;
  }
  int overflow(int c) override {
    if (c != traits_type::eof()) {
      seen += static_cast<char>(c);
      on_(seen);
    }
    return c;
  }

 private:
  std::function<void(const std::string&)> on_;
};

TEST(Tester, RealtimeStreamsOutputWhileTheChildRuns) {
  // The child waits for a file that we create only once its first line has
  // reached our output; output delivered after the child ends would make it time out.
  std::string go;
  WatchBuf buf([&go](const std::string& seen) {
    if (!go.empty() && seen.find("first\n") != std::string::npos) std::ofstream(go) << "";
  });
  std::ostream os(&buf);
  Fixture f(os);
  go = f.Root() + "/test/app_foo/go";
  f.dir.Write("proj/test/app_foo/all_tests.test", R"tcl(puts first
flush stdout
set deadline [expr {[clock milliseconds] + 20000}]
while {![file exists go] && [clock milliseconds] < $deadline} { after 10 }
puts [expr {[file exists go] ? "streamed" : "late"}]
puts "cwd [pwd]"
puts "lib $env(TCLLIBPATH)"
puts "args [llength $argv]"
puts "all_tests.test:\tTotal\t0\tPassed\t0\tSkipped\t0\tFailed\t0"
)tcl");
  EXPECT_TRUE(tester::RunAll(f.run, "realtime"));
  EXPECT_EQ(buf.seen, "first\nstreamed\ncwd " + f.Root() + "/test/app_foo\nlib " + f.Root() + "/lib\nargs 0\n" +
                          SummaryLine("all_tests.test:", 0, 0) + "\n");
}

TEST(Tester, FailuresOfTheChild) {
  std::ostringstream out;
  Fixture f(out);
  std::string advice = "\n\nUse 'wendle -verbose test' or 'wendle test app_foo'\nto see the details.";

  f.dir.Write("proj/test/app_foo/all_tests.test", "puts partial\nexit 2\n");
  EXPECT_EQ(FatalOf([&] { tester::RunAll(f.run, "quiet"); }),
            "Error running tests for: app_foo\n--> partial\nchild process exited abnormally" + advice);
  EXPECT_EQ(out.str(), "\n");
  EXPECT_EQ(FatalOf([&] { tester::RunAll(f.run, "realtime"); }),
            "Error running tests: child process exited abnormally");

  f.dir.Write("proj/test/app_foo/all_tests.test", "exit 1\n");
  EXPECT_EQ(FatalOf([&] { tester::RunAll(f.run, "verbose"); }),
            "Error running tests for: app_foo\n--> child process exited abnormally" + advice);

  fs::remove(f.Root() + "/test/app_foo/all_tests.test");
  EXPECT_EQ(FatalOf([&] { tester::RunAll(f.run, "quiet"); }),
            "Error running tests for: app_foo\n--> couldn't read file \"" + f.Root() +
                "/test/app_foo/all_tests.test\": no such file or directory\nchild process exited abnormally" +
                advice);

  f.Target("app_foo", 1, 0);
  f.dir.Write("proj/test/app_foo/broken.test", "if {\n");
  EXPECT_EQ(FatalOf([&] { tester::RunAll(f.run, "quiet"); }), "Test file error: missing close-brace");

  EXPECT_EQ(FatalOf([&] { tester::RunAll(f.run, "loud"); }), "Unknown test mode: \"loud\"");
}

TEST(Tester, MissingTclshCannotStart) {
  std::ostringstream out;
  Fixture f(out);
  f.Target("app_foo", 1, 0);
  f.run.environ["PATH"] = f.dir / "empty";
  EXPECT_EQ(FatalOf([&] { tester::RunAll(f.run, "realtime"); }),
            "Error running tests: couldn't execute \"\": no such file or directory");
  EXPECT_EQ(FatalOf([&] { tester::RunAll(f.run, "quiet"); }),
            "Error running tests for: app_foo\n--> couldn't execute \"\": no such file or directory\n\n"
            "Use 'wendle -verbose test' or 'wendle test app_foo'\nto see the details.");
}

TEST(Tester, RunTestPassesOptionsAsSeparateWords) {
  std::ostringstream out;
  Fixture f(out);
  f.Target("app_foo", 1, 0);
  f.dir.Write("proj/test/app_foo/mod.test", "puts [pwd]\nforeach a $argv { puts <$a> }\n"
                                             "puts \"mod.test:\\tTotal\\t0\\tPassed\\t0\\tSkipped\\t0\\tFailed\\t0\"\n");
  EXPECT_TRUE(tester::RunTest(f.run, "app_foo", "mod", {"-match", "a b*", "$(touch pwned)", ";", "'q'"}));
  EXPECT_EQ(out.str(), f.Root() + "/test/app_foo\n<-match>\n<a b*>\n<$(touch pwned)>\n<;>\n<'q'>\n" +
                           SummaryLine("mod.test:", 0, 0) + "\n");
  EXPECT_FALSE(fs::exists(f.Root() + "/test/app_foo/pwned"));

  out.str("");
  EXPECT_TRUE(tester::RunTest(f.run, "app_foo", "", {"-match", "ok-0"}));
  EXPECT_NE(out.str().find(SummaryLine("all_tests.test:", 1, 0)), std::string::npos) << out.str();

  EXPECT_EQ(FatalOf([&] { tester::RunTest(f.run, "app_foo", "nope", {}); }), "Cannot find 'nope.test'.");
  fs::remove(f.Root() + "/test/app_foo/all_tests.test");
  EXPECT_EQ(FatalOf([&] { tester::RunTest(f.run, "app_foo", "", {}); }), "Cannot find 'all_tests.test'.");
}

// Output that is no verdict: a module test file that never calls
// cleanupTests, with one failing test, so the summary counts nothing.
TEST(Tester, UncountedFailuresAndMissingSummariesAreNoPass) {
  std::ostringstream out;
  Fixture f(out);
  f.Target("app_foo", 0, 0);
  std::string text = TestFile(1, 1);
  f.dir.Write("proj/test/app_foo/app_foo.test", text.substr(0, text.find("::tcltest::cleanupTests")));
  std::string fault = "tcltest reported 1 failed test that its summary does not count; "
                      "::tcltest::cleanupTests may be missing in a test file";
  std::string advice = "\n\nUse 'wendle -verbose test' or 'wendle test app_foo'\nto see the details.";
  for (const char* mode : {"quiet", "verbose"}) {
    out.str("");
    std::string message = FatalOf([&] { tester::RunAll(f.run, mode); });
    // The report holds what tcltest printed, then what is missing.
    EXPECT_TRUE(StartsWith(message, "Error running tests for: app_foo\n--> Tests running in interp:")) << message;
    EXPECT_NE(message.find("\n==== bad-0 FAILED\n"), std::string::npos) << message;
    EXPECT_NE(message.find(SummaryLine("all_tests.test:", 0, 0) + "\n"), std::string::npos) << message;
    EXPECT_TRUE(message.size() > fault.size() + advice.size() &&
                message.substr(message.size() - fault.size() - advice.size()) == fault + advice)
        << message;
    EXPECT_EQ(out.str(), "\n") << mode;
  }
  out.str("");
  EXPECT_EQ(FatalOf([&] { tester::RunAll(f.run, "realtime"); }), "Error running tests: " + fault);
  EXPECT_NE(out.str().find("\n==== bad-0 FAILED\n"), std::string::npos) << out.str();  // shown as it came

  // A main script that is a plain test file without cleanupTests prints no summary.
  f.dir.Write("proj/test/app_foo/all_tests.test", "puts hello\n");
  EXPECT_EQ(FatalOf([&] { tester::RunAll(f.run, "quiet"); }),
            "Error running tests for: app_foo\n--> hello\n"
            "no tcltest summary was printed; ::tcltest::cleanupTests may be missing" + advice);
  EXPECT_EQ(FatalOf([&] { tester::RunTest(f.run, "app_foo", "", {}); }),
            "Error running tests: no tcltest summary was printed; ::tcltest::cleanupTests may be missing");
}

TEST(Tester, RealtimeVerdicts) {
  std::ostringstream out;
  Fixture f(out);
  f.Target("app_foo", 1, 1);
  f.Target("lib_bar", 1, 0);
  // Every target runs, and one failed test fails the run.
  EXPECT_FALSE(tester::RunAll(f.run, "realtime"));
  EXPECT_NE(out.str().find(SummaryLine("all_tests.test:", 1, 0)), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(SummaryLine("all_tests.test:", 1, 1)), std::string::npos) << out.str();
  EXPECT_TRUE(tester::RunTest(f.run, "lib_bar", "", {}));
  EXPECT_FALSE(tester::RunTest(f.run, "app_foo", "app_foo", {}));
  EXPECT_TRUE(tester::RunTest(f.run, "app_foo", "app_foo", {"-match", "ok-*"}));

  // A test file that cannot be run is shown as tcltest reports it, and fails the run.
  f.dir.Write("proj/test/lib_bar/broken.test", "if {\n");
  out.str("");
  EXPECT_FALSE(tester::RunTest(f.run, "lib_bar", "", {}));
  EXPECT_NE(out.str().find("Test file error: missing close-brace\n"), std::string::npos) << out.str();

  // With -outfile the report, and so the verdict, is in the file.
  out.str("");
  EXPECT_FALSE(tester::RunTest(f.run, "app_foo", "app_foo", {"-outfile", "report.txt"}));
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(tester::RunTest(f.run, "app_foo", "app_foo", {"-outfile", "report.txt", "-match", "ok-*"}));
}

}  // namespace
}  // namespace wendle
