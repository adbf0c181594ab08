#include "delivery/tester.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "memory_disk.h"
#include "support/failure.h"
#include "support/files.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

using testing::FakeProcesses;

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

const char* kTclsh = "/opt/tcl/bin/tclsh";

// What tcltest prints for a failing test.
const char* kFailedBlock =
    "\n==== bad-0 a failing test FAILED\n==== Contents of test case:\n\n"
    "---- Result was:\n1\n---- Result should have been (exact matching):\n2\n"
    "==== bad-0 FAILED\n\n";

// A project at <scratch>/proj whose Tcl shell is answered from memory.
struct Fixture : testing::TestDelivery {
  Fixture() : TestDelivery(processes) {
    config.Set("helper.tclsh", kTclsh);
    MakeProject("project demo 1.0 \"Demo\"\n");
    project.FindRoot();
  }
  std::string Root() const { return dir / "proj"; }
  // A target directory whose main script (or module) answers with output
  // and exit status.
  void Target(const std::string& name, const std::string& output, int status = 0, const std::string& module = "all_tests") {
    dir.Write("proj/test/" + name + "/all_tests.test", "");
    if (module != "all_tests") dir.Write("proj/test/" + name + "/" + module + ".test", "");
    processes.On({"tclsh", Root() + "/test/" + name + "/" + module + ".test"}, FakeProcesses::Exited(status, output));
  }
  // The target names in the order in which the runner visits them.
  Words Order() {
    Words names;
    for (const auto& path : tester::Targets(delivery())) names.push_back(fs::path(path).filename().string());
    return names;
  }
  bool RunAll(const std::string& mode) { return tester::RunAll(delivery(), mode); }
  bool RunTest(const std::string& target, const std::string& module, const Words& options) {
    return tester::RunTest(delivery(), target, module, options);
  }
  std::string Log() const { return processes.Log("tclsh", true); }
  // The run of a target's main script as the log shows it.
  std::string MainRun(const std::string& target) const {
    std::string dir = Root() + "/test/" + target;
    return "tclsh (" + dir + ") [" + dir + "/all_tests.test]\n";
  }

  FakeProcesses processes;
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
  Fixture f;
  f.Target("app_foo", "Tests began\n" + SummaryLine("all_tests.test:", 2, 1) + "\nSourced 1 Test Files.\n");
  f.Target("lib_bar", SummaryLine("all_tests.test:", 3, 0) + "\n");
  std::string expected, log;
  for (const auto& name : f.Order()) {
    expected += name == "app_foo" ? SummaryLine("app_foo:       ", 2, 1) : SummaryLine("lib_bar:       ", 3, 0);
    expected += "\n";
    log += f.MainRun(name);
  }
  EXPECT_EQ(f.RunAll("quiet"), false);
  EXPECT_EQ(f.out.str(), expected);
  // Each target's main script runs in its directory, its output merged, and
  // finds the project's library through TCLLIBPATH, set for the rest of the run.
  EXPECT_EQ(f.Log(), log);
  for (const ProcessSpec& spec : f.processes.started) {
    EXPECT_EQ(spec.streams, Streams::kMerged);
    ASSERT_NE(spec.env, nullptr);
    EXPECT_EQ(spec.env->at("TCLLIBPATH"), f.Root() + "/lib");
    EXPECT_EQ(spec.env->at("HOME"), f.dir.path());
  }
  EXPECT_EQ(f.ctx.GetEnv("TCLLIBPATH"), f.Root() + "/lib");

  f.Target("app_foo", SummaryLine("all_tests.test:", 1, 0) + "\n");
  f.out.str("");
  EXPECT_EQ(f.RunAll("quiet"), true);
}

TEST(Tester, VerboseRunPrintsWholeOutput) {
  Fixture f;
  std::string output = std::string(kFailedBlock) + SummaryLine("all_tests.test:", 1, 1) + "\nSourced 1 Test Files.";
  f.Target("app_foo", output + "\n");
  EXPECT_EQ(f.RunAll("verbose"), false);
  EXPECT_EQ(f.out.str(), output + "\n");
}

TEST(Tester, TargetsAreDirectoriesWithoutDotNames) {
  Fixture f;
  EXPECT_EQ(f.Order(), Words{});  // no test directory at all
  f.dir.Write("proj/test/README", "not a target\n");
  f.dir.Write("proj/test/.hidden/all_tests.test", "");
  EXPECT_EQ(f.Order(), Words{});
  f.Target("app_foo", "");
  EXPECT_EQ(f.Order(), Words{"app_foo"});
  EXPECT_TRUE(f.processes.started.empty());
}

// A test directory that cannot be listed is not one without targets: a
// release build would go on with no test run.
// A test directory that cannot be listed stops the run before any test, so
// that a release never goes on without its tests.
TEST(Tester, UnlistableTestDirectoryIsAnError) {
  Fixture f;
  testing::MemoryDisk disk;
  std::string test = f.Root() + "/test";
  disk.AddFile(test + "/app_foo/all_tests.test", "");
  disk.Deny(test, testing::MemoryDisk::Op::kList);
  f.ctx.disk = &disk;
  try {
    f.Order();
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_EQ(e.message(), "couldn't read directory \"" + test + "\": permission denied");
  }
  EXPECT_THROW(f.RunAll("quiet"), Failure);
  EXPECT_TRUE(f.processes.started.empty());
}

TEST(Tester, RealtimeStreamsTheChildsOutput) {
  Fixture f;
  f.Target("app_foo", "first\n" + SummaryLine("all_tests.test:", 0, 0) + "\n");
  EXPECT_TRUE(f.RunAll("realtime"));
  EXPECT_EQ(f.out.str(), "first\n" + SummaryLine("all_tests.test:", 0, 0) + "\n");
  ASSERT_EQ(f.processes.started.size(), 1u);
  const ProcessSpec& spec = f.processes.started[0];
  EXPECT_EQ(spec.streams, Streams::kStream);  // handed over as it comes, not collected
  EXPECT_EQ(f.Log(), f.MainRun("app_foo"));
  EXPECT_EQ(spec.env->at("TCLLIBPATH"), f.Root() + "/lib");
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

// The one run of a real shell: the child's output must reach ours while the
// child runs.  It waits for a file that we create only once its first line
// has reached our output; output delivered after it ends would make it time out.
TEST(Tester, RealtimeStreamsOutputWhileTheChildRuns) {
  std::string go;
  WatchBuf buf([&go](const std::string& seen) {
    if (!go.empty() && seen.find("first\n") != std::string::npos) std::ofstream(go) << "";
  });
  testing::TestDelivery f(RealProcesses());
  static_cast<std::ostream&>(f.out).rdbuf(&buf);
  f.MakeProject("project demo 1.0 \"Demo\"\n");
  f.project.FindRoot();
  std::string root = f.dir / "proj";
  go = root + "/test/app_foo/go";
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
  EXPECT_TRUE(tester::RunAll(f.delivery(), "realtime"));
  static_cast<std::ostream&>(f.out).rdbuf(f.out.rdbuf());
  EXPECT_EQ(buf.seen, "first\nstreamed\ncwd " + root + "/test/app_foo\nlib " + root + "/lib\nargs 0\n" +
                          SummaryLine("all_tests.test:", 0, 0) + "\n");
}

TEST(Tester, FailuresOfTheChild) {
  Fixture f;
  std::string advice = "\n\nUse 'wendle -verbose test' or 'wendle test app_foo'\nto see the details.";

  f.Target("app_foo", "partial\n", 2);
  EXPECT_EQ(FatalOf([&] { f.RunAll("quiet"); }),
            "Error running tests for: app_foo\n--> partial\nchild process exited abnormally" + advice);
  EXPECT_EQ(f.out.str(), "\n");
  EXPECT_EQ(FatalOf([&] { f.RunAll("realtime"); }), "Error running tests: child process exited abnormally");

  f.Target("app_foo", "", 1);
  EXPECT_EQ(FatalOf([&] { f.RunAll("verbose"); }),
            "Error running tests for: app_foo\n--> child process exited abnormally" + advice);

  f.Target("app_foo", SummaryLine("all_tests.test:", 1, 0) + "\nTest file error: missing close-brace\n");
  EXPECT_EQ(FatalOf([&] { f.RunAll("quiet"); }), "Test file error: missing close-brace");
  // In real time such a line fails the run without stopping it.
  f.out.str("");
  EXPECT_FALSE(f.RunAll("realtime"));
  EXPECT_FALSE(f.RunTest("app_foo", "", {}));

  EXPECT_EQ(FatalOf([&] { f.RunAll("loud"); }), "Unknown test mode: \"loud\"");
}

TEST(Tester, AShellThatCannotStart) {
  Fixture f;
  f.Target("app_foo", "");
  f.config.Set("helper.tclsh", "");
  f.ctx.environ["PATH"] = f.dir / "empty";
  f.processes.On({"*"}, FakeProcesses::NotStarted(ENOENT, ""));
  EXPECT_EQ(FatalOf([&] { f.RunAll("realtime"); }),
            "Error running tests: couldn't execute \"\": no such file or directory");
  EXPECT_EQ(FatalOf([&] { f.RunAll("quiet"); }),
            "Error running tests for: app_foo\n--> couldn't execute \"\": no such file or directory\n\n"
            "Use 'wendle -verbose test' or 'wendle test app_foo'\nto see the details.");
  std::string line = " [" + f.Root() + "/test/app_foo/all_tests.test]\n";
  EXPECT_EQ(f.processes.Log(), line + line);  // the path found is empty

  f.processes.On({"*"}, FakeProcesses::NotStarted(EACCES, kTclsh));
  EXPECT_EQ(FatalOf([&] { f.RunAll("realtime"); }),
            std::string("Error running tests: couldn't execute \"") + kTclsh + "\": permission denied");
}

TEST(Tester, RunTestPassesOptionsAsSeparateWords) {
  Fixture f;
  f.Target("app_foo", SummaryLine("mod.test:", 0, 0) + "\n", 0, "mod");
  EXPECT_TRUE(f.RunTest("app_foo", "mod", {"-match", "a b*", "$(touch pwned)", ";", "'q'"}));
  std::string dir = f.Root() + "/test/app_foo";
  EXPECT_EQ(f.Log(), "tclsh (" + dir + ") [" + dir + "/mod.test] [-match] [a b*] [$(touch pwned)] [;] ['q']\n");
  EXPECT_EQ(f.out.str(), SummaryLine("mod.test:", 0, 0) + "\n");

  // Another script's summary lines do not count for this one.
  f.processes.Clear();
  f.Target("app_foo", SummaryLine("all_tests.test:", 1, 0) + "\n");
  EXPECT_TRUE(f.RunTest("app_foo", "", {"-match", "ok-0"}));
  EXPECT_EQ(f.Log(), "tclsh (" + dir + ") [" + dir + "/all_tests.test] [-match] [ok-0]\n");
  f.processes.On({"tclsh", dir + "/mod.test"}, FakeProcesses::Exited(0, SummaryLine("all_tests.test:", 1, 0)));
  EXPECT_EQ(FatalOf([&] { f.RunTest("app_foo", "mod", {}); }),
            "Error running tests: no tcltest summary was printed; ::tcltest::cleanupTests may be missing");

  f.processes.Clear();
  EXPECT_EQ(FatalOf([&] { f.RunTest("app_foo", "nope", {}); }), "Cannot find 'nope.test'.");
  fs::remove(dir + "/all_tests.test");
  EXPECT_EQ(FatalOf([&] { f.RunTest("app_foo", "", {}); }), "Cannot find 'all_tests.test'.");
  EXPECT_EQ(f.Log(), "");  // nothing started
}

// Output that is no verdict: failures that the summary does not count (a
// module test file that never calls cleanupTests), or no summary at all.
TEST(Tester, UncountedFailuresAndMissingSummariesAreNoPass) {
  Fixture f;
  std::string output = "Tests running in interp:  " + std::string(kTclsh) + kFailedBlock +
                       SummaryLine("all_tests.test:", 0, 0) + "\nSourced 1 Test Files.";
  f.Target("app_foo", output + "\n");
  std::string fault = "tcltest reported 1 failed test that its summary does not count; "
                      "::tcltest::cleanupTests may be missing in a test file";
  std::string advice = "\n\nUse 'wendle -verbose test' or 'wendle test app_foo'\nto see the details.";
  for (const char* mode : {"quiet", "verbose"}) {
    f.out.str("");
    EXPECT_EQ(FatalOf([&] { f.RunAll(mode); }), "Error running tests for: app_foo\n--> " + output + "\n" + fault + advice)
        << mode;
    EXPECT_EQ(f.out.str(), "\n") << mode;
  }
  f.out.str("");
  EXPECT_EQ(FatalOf([&] { f.RunAll("realtime"); }), "Error running tests: " + fault);
  EXPECT_EQ(f.out.str(), output + "\n");  // shown as it came

  f.Target("app_foo", "hello\n");
  EXPECT_EQ(FatalOf([&] { f.RunAll("quiet"); }),
            "Error running tests for: app_foo\n--> hello\n"
            "no tcltest summary was printed; ::tcltest::cleanupTests may be missing" + advice);
  EXPECT_EQ(FatalOf([&] { f.RunTest("app_foo", "", {}); }),
            "Error running tests: no tcltest summary was printed; ::tcltest::cleanupTests may be missing");
}

TEST(Tester, RealtimeVerdicts) {
  Fixture f;
  f.Target("app_foo", SummaryLine("all_tests.test:", 1, 1) + "\n");
  f.Target("lib_bar", SummaryLine("all_tests.test:", 1, 0) + "\n");
  // Every target runs, and one failed test fails the run.
  EXPECT_FALSE(f.RunAll("realtime"));
  EXPECT_EQ(f.processes.started.size(), 2u);
  EXPECT_TRUE(f.RunTest("lib_bar", "", {}));
  EXPECT_FALSE(f.RunTest("app_foo", "", {}));
}

// With -outfile tcltest appends its report to that file (taken from the
// test's directory), so the verdict is in what this run added to it.
TEST(Tester, RealtimeVerdictFromTheOutfile) {
  Fixture f;
  f.Target("app_foo", "");
  std::string report = f.Root() + "/test/app_foo/report.txt";
  auto appending = [&](const std::string& text) {
    return [&, text](const ProcessSpec&) {
      std::ofstream(report, std::ios::app) << text;
      return FakeProcesses::Exited(0);
    };
  };
  f.processes.On({"tclsh", "*/all_tests.test", "-outfile", "report.txt"}, appending(SummaryLine("all_tests.test:", 1, 1) + "\n"));
  EXPECT_FALSE(f.RunTest("app_foo", "", {"-outfile", "report.txt"}));
  EXPECT_EQ(f.out.str(), "");
  f.processes.On({"tclsh", "*/all_tests.test", "-outfile", "report.txt"}, appending(SummaryLine("all_tests.test:", 1, 0) + "\n"));
  EXPECT_TRUE(f.RunTest("app_foo", "", {"-outfile", "report.txt"}));
  // A run that adds nothing to the file has no verdict.
  f.processes.On({"tclsh", "*/all_tests.test", "-outfile", "report.txt"}, FakeProcesses::Exited(0));
  EXPECT_EQ(FatalOf([&] { f.RunTest("app_foo", "", {"-outfile", "report.txt"}); }),
            "Error running tests: no tcltest summary was printed; ::tcltest::cleanupTests may be missing");
}

// tcltest takes a relative -outfile from its -tmpdir as set at that point,
// and the names stdout and stderr as its channels.  A report on standard
// error goes to the user unread: such a run has no verdict, as any run in
// real time.
TEST(Tester, RealtimeOutfileInTheTemporaryDirectoryOrOnStandardError) {
  Fixture f;
  f.Target("app_foo", "");
  std::string report = f.Root() + "/test/app_foo/out/report.txt";
  fs::create_directories(fs::path(report).parent_path());
  const Words options = {"-tmpdir", "out", "-outfile", "report.txt"};
  f.processes.On({"tclsh", "*/all_tests.test", "-tmpdir", "out", "-outfile", "report.txt"}, [&](const ProcessSpec&) {
    std::ofstream(report, std::ios::app) << SummaryLine("all_tests.test:", 1, 1) << "\n";
    return FakeProcesses::Exited(0);
  });
  EXPECT_FALSE(f.RunTest("app_foo", "", options));
  // A -tmpdir given after -outfile does not move the report.
  f.processes.On({"tclsh", "*/all_tests.test", "-outfile", "report.txt", "-tmpdir", "out"}, [&](const ProcessSpec&) {
    std::ofstream(f.Root() + "/test/app_foo/report.txt", std::ios::app) << SummaryLine("all_tests.test:", 1, 0) << "\n";
    return FakeProcesses::Exited(0);
  });
  EXPECT_TRUE(f.RunTest("app_foo", "", {"-outfile", "report.txt", "-tmpdir", "out"}));
  // A report on standard error decides as one on standard output does.
  f.processes.On({"tclsh", "*/all_tests.test", "-outfile", "stderr"},
                 FakeProcesses::Exited(0, "", SummaryLine("all_tests.test:", 1, 1) + "\n"));
  EXPECT_FALSE(f.RunTest("app_foo", "", {"-outfile", "stderr"}));
  f.processes.On({"tclsh", "*/all_tests.test", "-outfile", "stderr"},
                 FakeProcesses::Exited(0, "", SummaryLine("all_tests.test:", 2, 0) + "\n"));
  EXPECT_TRUE(f.RunTest("app_foo", "", {"-outfile", "stderr"}));
  f.processes.On({"tclsh", "*/all_tests.test", "-outfile", "stderr"}, FakeProcesses::Exited(1));
  EXPECT_EQ(FatalOf([&] { f.RunTest("app_foo", "", {"-outfile", "stderr"}); }),
            "Error running tests: child process exited abnormally");
}

}  // namespace
}  // namespace wendle
