// End-to-end: the test runs that CI asks for through the environment
// (WENDLE_TEST_JUNIT, _TIMEOUT, _APP, _JOBS), against the real tclsh and tcltest.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

std::string AllTests() { return ReadFile(SourceDir() + "/tests/fixtures/all_tests.test"); }

const char* kNotice =
    "Summarizing test results.  Use 'wendle -verbose test'\n"
    "to see the details.\n"
    "\n";

// A test file of tcltest tests: each entry a name and a body whose result
// must be 1 (a body of "skip" is a test skipped by its constraint).
std::string TestFile(const std::vector<std::pair<std::string, std::string>>& tests) {
  std::string text = "package require tcltest 2.3\nnamespace import ::tcltest::test\n";
  for (const auto& [name, body] : tests) {
    if (body == "skip") text += "test " + name + " {skipped} -constraints notThere -body {expr 1} -result 1\n";
    else text += "test " + name + " {a test} -body {" + body + "} -result 1\n";
  }
  return text + "::tcltest::cleanupTests\n";
}

// The lines of a verbose run that hold the time of day.
std::string WithoutClock(const std::string& text) {
  return std::regex_replace(text, std::regex("Tests (began|ended) at [^\n]*"), "Tests $1 at <time>");
}

class TestCi : public ::testing::Test {
 protected:
  TestCi() {
    cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\n");
    cli.cwd = cli.home / "proj";
  }
  void Target(const std::string& name, const std::string& file_text, const std::string& main = AllTests()) {
    cli.home.Write("proj/test/" + name + "/all_tests.test", main);
    cli.home.Write("proj/test/" + name + "/" + name + ".test", file_text);
  }
  // The report checked by the field checker, in its one-line-per-item form.
  std::string Report(const std::string& file) {
    ProcessSpec spec;
    spec.argv = {"python3", SourceDir() + "/tests/fixtures/junit_check.py", file};
    spec.streams = Streams::kMerged;
    ProcessResult r = RunProcess(spec);
    EXPECT_TRUE(r.ok()) << r.out;
    return r.out;
  }
  // The checker's lines of the suites, in the order of the directory listing.
  std::string Suites(const std::map<std::string, std::string>& suites) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(cli.home / "proj/test")) {
      auto it = suites.find(entry.path().filename().string());
      if (it != suites.end()) text += it->second;
    }
    return text;
  }
  Cli cli;
};

TEST_F(TestCi, JunitReportOfPassesFailuresSkipsAndATargetWithoutSummary) {
  Target("alpha", TestFile({{"a-1", "expr 1"}, {"a-2", "expr 2"}, {"a-3", "skip"}}));
  Target("beta", TestFile({{"b-1", "puts {<&\"\x01>}; expr 1"}}));
  cli.home.Write("proj/test/beta/second.test", TestFile({{"b-2", "list 1"}}));
  const std::string report = cli.home / "ci/junit.xml";

  // The console shows what it shows without the report, byte for byte.
  CliResult plain = cli.Run({"test"});
  CliResult verbose = cli.Run({"-verbose", "test"});
  cli.env["WENDLE_TEST_JUNIT"] = report;
  CliResult r = cli.Run({"test"});
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.status, 1);
  const std::string expected =
      Suites({{"alpha",
               "suite alpha\n"
               "  a-1 alpha.alpha test/alpha/alpha.test passed\n"
               "  a-2 alpha.alpha test/alpha/alpha.test failure expected: 1; actual: 2\n"
               "  a-3 alpha.alpha test/alpha/alpha.test skipped notThere\n"},
              {"beta",
               "suite beta\n"
               "  b-1 beta.beta test/beta/beta.test passed\n"
               "  b-2 beta.second test/beta/second.test passed\n"}});
  EXPECT_EQ(Report(report), expected);
  // The failure holds tcltest's whole report of the test.
  std::string xml = cli.home.Read("ci/junit.xml");
  EXPECT_NE(xml.find(">==== a-2 a test FAILED\n==== Contents of test case:\nexpr 2\n---- Result was:\n2\n"),
            std::string::npos)
      << xml;

  r = cli.Run({"-verbose", "test"});
  EXPECT_EQ(WithoutClock(r.out), WithoutClock(verbose.out));
  EXPECT_EQ(Report(report), expected);

  // One target on its own, in real time.
  r = cli.Run({"test", "alpha"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Report(report),
            "suite alpha\n"
            "  a-1 alpha.alpha test/alpha/alpha.test passed\n"
            "  a-2 alpha.alpha test/alpha/alpha.test failure expected: 1; actual: 2\n"
            "  a-3 alpha.alpha test/alpha/alpha.test skipped notThere\n");

  // A target without a summary ends the run; the report keeps what it ran.
  fs::remove_all(cli.home / "proj/test");
  cli.home.Write("proj/test/gamma/all_tests.test",
                 "package require tcltest\n::tcltest::test g-1 {} -body {expr 1} -result 1\n");
  r = cli.Run({"test"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Report(report),
            "suite gamma\n"
            "  g-1 gamma.all_tests test/gamma/all_tests.test passed\n"
            "  all_tests.test gamma.all_tests test/gamma/all_tests.test error no tcltest summary was printed; "
            "::tcltest::cleanupTests may be missing\n");
}

TEST_F(TestCi, TimeLimitEndsTheTargetAndWhatItStartedAndTheRunGoesOn) {
  // The target starts a process of its own that would outlive it, then sleeps.
  const std::string marker = cli.home / "outlived";
  cli.home.Write("proj/test/slow/child.tcl", "after 2500\nclose [open " + marker + " w]\n");
  Target("slow", TestFile({{"s-1", "exec [info nameofexecutable] child.tcl &; after 4000; expr 1"}}));
  Target("quick", TestFile({{"q-1", "expr 1"}}));
  cli.env["WENDLE_TEST_TIMEOUT"] = "1";
  cli.env["WENDLE_TEST_JUNIT"] = cli.home / "junit.xml";
  const std::string stopped =
      "Test target slow was stopped: it ran longer than the time limit of 1 s (WENDLE_TEST_TIMEOUT).\n";
  auto start = std::chrono::steady_clock::now();
  CliResult r = cli.Run({"test"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
  EXPECT_EQ(r.out, kNotice + Suites({{"slow", stopped},
                                     {"quick", "quick:         \tTotal\t1\tPassed\t1\tSkipped\t0\tFailed\t0\n"}}) +
                       "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Report(cli.home / "junit.xml"),
            Suites({{"slow",
                     "suite slow\n"
                     "  all_tests.test slow.all_tests test/slow/all_tests.test error " + stopped},
                    {"quick", "suite quick\n  q-1 quick.quick test/quick/quick.test passed\n"}}));

  // In real time the same line, and the status says it.
  r = cli.Run({"test", "slow"});
  EXPECT_TRUE(r.out.size() > stopped.size() && r.out.substr(r.out.size() - stopped.size() - 1) == stopped + "\n")
      << r.out;
  EXPECT_EQ(r.status, 1);

  // The child it started was ended with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_FALSE(fs::exists(marker));
}

// An interrupted run ends its tests: those of a timed run have a process
// group of their own, which the terminal's Ctrl-C does not reach, and those
// of a plain run share ours, which a signal sent to wendle alone does not
// reach: wendle passes the signal on either way.
TEST_F(TestCi, AnInterruptEndsTheTests) {
  const std::string pidfile = cli.home / "pid";
  Target("t", TestFile({{"x-1", "set f [open " + pidfile + ".tmp w]; puts $f [pid]; close $f; file rename " + pidfile +
                                    ".tmp " + pidfile + "; after 30000; expr 1"}}));
  struct Case {
    std::string timeout;
    int sig;
  } cases[] = {{"60", SIGINT}, {"", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout + " " + std::to_string(c.sig));
    fs::remove(pidfile);
    cli.env["WENDLE_TEST_TIMEOUT"] = c.timeout;
    Cli::Interrupted run = cli.Interrupt({"test"}, c.sig, [&] { return fs::exists(pidfile); });
    ASSERT_TRUE(run.ready) << run.log;
    EXPECT_EQ(run.status, 128 + c.sig);
    EXPECT_EQ(run.left, std::vector<int>{});
    for (int pid : run.left) ::kill(pid, SIGKILL);
  }
}

// `wendle test` started on a new pseudo-terminal of its own as a shell's
// foreground job is: in a session of its own with the terminal as its
// controlling one.
struct OnTerminal {
  pid_t pid = -1;
  int master = -1;
  std::string shown;  // what the run wrote to the terminal
  explicit OnTerminal(const Cli& cli) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const std::string terminal = ::ptsname(master);
    // Everything the child needs is made before it is forked.
    Environ env = CurrentEnviron();
    env["HOME"] = cli.home.path();
    env["WENDLE_APP_DATA"] = cli.home / "appdata";
    for (const char* name : {"TCLLIBPATH", "WENDLE_TEST_TIMEOUT", "WENDLE_TEST_JOBS", "WENDLE_TEST_JUNIT"})
      env.erase(name);
    for (const auto& [k, v] : cli.env) env[k] = v;
    std::vector<std::string> strings;
    for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = WENDLE_BINARY, word = "test";
    char* argv[] = {program.data(), word.data(), nullptr};
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      int fd = ::open(terminal.c_str(), O_RDWR);
      if (fd < 0 || ::chdir(cli.cwd.c_str()) != 0) ::_exit(127);
      for (int std_fd : {0, 1, 2}) ::dup2(fd, std_fd);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~OnTerminal() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }
  void Drain() {
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
  }
  // Waits up to 20 s for the file to appear, reading the terminal meanwhile.
  bool WaitFor(const std::string& file) {
    for (int i = 0; i < 2000 && !fs::exists(file); ++i) {
      Drain();
      ::usleep(10000);
    }
    return fs::exists(file);
  }
  // The run's exit status, or -1 when it did not end within 20 s (then it is killed).
  int Status() {
    int status = -1;
    for (int i = 0; i < 2000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
      Drain();
      ::usleep(10000);
    }
    if (::kill(pid, 0) == 0 && ::waitpid(pid, &status, WNOHANG) == 0) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// A plain run from a terminal keeps its tests in the terminal's foreground
// group: a Ctrl-C there ends the tests and the run, which waits for them
// rather than signalling them a second time.  A signal sent to wendle alone
// ends every process below it too: the file that tcltest runs in a process
// of its own, and what that started in a session of its own.
TEST_F(TestCi, ARunFromATerminalEndsWithEverythingItStarted) {
  const std::string pidfile = cli.home / "pid";
  cli.home.Write("proj/test/t/all_tests.test", AllTests());
  cli.home.Write("proj/test/t/a.test",
                 TestFile({{"x-1", "exec setsid sleep 300 &; set f [open " + pidfile + ".tmp w]; puts $f [pid]; close $f; "
                                   "file rename " + pidfile + ".tmp " + pidfile + "; after 30000; expr 1"}}));
  cli.home.Write("proj/test/t/b.test", TestFile({{"y-1", "after 30000; expr 1"}}));
  struct Case {
    const char* how;
    int sig;
  } cases[] = {{"Ctrl-C", SIGINT}, {"kill", SIGTERM}, {"kill", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.sig));
    fs::remove(pidfile);
    OnTerminal run(cli);
    ASSERT_GT(run.pid, 0);
    EXPECT_TRUE(run.WaitFor(pidfile)) << run.shown;
    if (std::string(c.how) == "Ctrl-C") ASSERT_EQ(::write(run.master, "\x03", 1), 1);
    else ::kill(run.pid, c.sig);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Status(), 128 + c.sig) << run.shown;
    // At once: nothing had to be killed after the grace time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    std::vector<int> left;
    for (int i = 0; i < 100 && !(left = ProcessesWithEnv("HOME=" + cli.home.path())).empty(); ++i) ::usleep(10000);
    EXPECT_EQ(left, std::vector<int>{});
    for (int p : left) ::kill(p, SIGKILL);
    EXPECT_EQ(TempsBelow(cli.home.path()), Words{});
  }
}

TEST_F(TestCi, MainScriptThatWouldRunItselfIsNotStarted) {
  const std::string marker = cli.home / "started";
  // An all.tcl renamed, with no -notfile for itself.
  const std::string renamed =
      "close [open " + marker + " w]\n"
      "package require tcltest\n"
      "namespace import ::tcltest::*\n"
      "configure {*}$argv -testdir [file dirname [info script]]\n"
      "runAllTests\n";
  Target("loop", TestFile({{"l-1", "expr 1"}}), renamed);
  Target("fine", TestFile({{"f-1", "expr 1"}}));
  const std::string line =
      "Test target loop not started: all_tests.test calls runAllTests, which would run it again "
      "(-file *.test takes it, no -notfile leaves it out).\n";
  CliResult r = cli.Run({"test"});
  EXPECT_EQ(r.out, kNotice + Suites({{"loop", line},
                                     {"fine", "fine:          \tTotal\t1\tPassed\t1\tSkipped\t0\tFailed\t0\n"}}) +
                       "\n");
  EXPECT_EQ(r.status, 1);
  r = cli.Run({"test", "loop"});
  EXPECT_EQ(r.out, line + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(marker));

  // Scripts that leave themselves out, or take other files, run.
  struct Case {
    std::string configure;
    std::vector<std::string> options;
  };
  std::vector<Case> cases = {
      {"configure {*}$argv -testdir [file dirname [info script]] -notfile all_tests.test", {}},
      {"configure {*}$argv -testdir [file dirname [info script]] -notfile {l.*.test all_*}", {}},
      {"configure -file {loop.test}\nconfigure {*}$argv", {}},
      {"configure {*}$argv -testdir [file dirname [info script]]", {"-notfile", "all_tests.test"}},
  };
  for (const auto& c : cases) {
    fs::remove(marker);
    std::string main = renamed;
    main.replace(main.find("configure"), main.find("\nrunAllTests") - main.find("configure"), c.configure);
    cli.home.Write("proj/test/loop/all_tests.test", main);
    std::vector<std::string> args = {"test", "loop"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    r = cli.Run(args);
    EXPECT_EQ(r.status, 0) << c.configure << "\n" << r.out;
    EXPECT_TRUE(fs::exists(marker)) << c.configure;
  }
}

TEST_F(TestCi, TargetsSideBySidePrintWhatOneAtATimePrints) {
  // Targets that pass, fail, print, and one that takes longer than the rest.
  Target("t1", TestFile({{"x-1", "after 300; expr 1"}}));
  Target("t2", TestFile({{"x-1", "expr 2"}, {"x-2", "puts chatter; expr 1"}}));
  Target("t3", TestFile({{"x-1", "expr 1"}, {"x-2", "skip"}}));
  Target("t4", TestFile({{"x-1", "expr 1"}}));
  Target("t5", TestFile({{"x-1", "expr 3"}}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"test"}, {"-verbose", "test"}}) {
    cli.env.erase("WENDLE_TEST_JOBS");
    CliResult one = cli.Run(args);
    cli.env["WENDLE_TEST_JOBS"] = "4";
    CliResult four = cli.Run(args);
    EXPECT_EQ(WithoutClock(four.out), WithoutClock(one.out)) << args.front();
    EXPECT_EQ(four.status, 1);
    EXPECT_EQ(one.status, 1);
  }
  // A target that cannot run ends the run at the same place, the targets
  // started beside it ended.
  cli.home.Write("proj/test/t3/all_tests.test", "puts broken\nexit 2\n");
  cli.env.erase("WENDLE_TEST_JOBS");
  CliResult one = cli.Run({"test"});
  cli.env["WENDLE_TEST_JOBS"] = "8";
  CliResult eight = cli.Run({"test"});
  EXPECT_EQ(eight.out, one.out);
  EXPECT_EQ(eight.status, 1);
  EXPECT_NE(one.out.find("Error running tests for: t3\n--> broken\n"), std::string::npos) << one.out;
}

TEST_F(TestCi, BadValuesStopTheRunBeforeAnythingRuns) {
  Target("t1", TestFile({{"x-1", "close [open started w]; expr 1"}}));
  cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\napp demo\n");
  struct Case {
    std::string variable, value, line;
  };
  const std::string kit = cli.home / "proj/bin/demo-1.0.kit";
  std::vector<Case> cases = {
      {"WENDLE_TEST_TIMEOUT", "soon", "WENDLE_TEST_TIMEOUT must be a number of seconds greater than 0, not \"soon\"."},
      {"WENDLE_TEST_TIMEOUT", "0", "WENDLE_TEST_TIMEOUT must be a number of seconds greater than 0, not \"0\"."},
      {"WENDLE_TEST_TIMEOUT", "-5", "WENDLE_TEST_TIMEOUT must be a number of seconds greater than 0, not \"-5\"."},
      {"WENDLE_TEST_JOBS", "0", "WENDLE_TEST_JOBS must be a whole number from 1 to 1024, not \"0\"."},
      {"WENDLE_TEST_JOBS", "2.5", "WENDLE_TEST_JOBS must be a whole number from 1 to 1024, not \"2.5\"."},
      {"WENDLE_TEST_APP", "other",
       "WENDLE_TEST_APP: \"other\" is not an application of project.wendle (it defines: demo)."},
      {"WENDLE_TEST_APP", "demo",
       "WENDLE_TEST_APP: demo has not been built: there is no " + kit + " (run 'wendle build app demo' first)."},
      {"WENDLE_TEST_JUNIT", "test", "WENDLE_TEST_JUNIT names a directory, not a file: " + (cli.home / "proj/test")},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"test"}, {"test", "t1"}, {"-verbose", "test"}, {"build", "all"}}) {
      if (c.variable == "WENDLE_TEST_APP" && c.value == "demo" && args[0] == "build") continue;  // builds it first
      cli.env[c.variable] = c.value;
      CliResult r = cli.Run(args);
      cli.env.erase(c.variable);
      EXPECT_EQ(r.out, c.line + "\n") << c.variable << "=" << c.value << " " << Join(args, " ");
      EXPECT_EQ(r.status, 1);
    }
  }
  EXPECT_FALSE(fs::exists(cli.home / "proj/test/t1/started"));
}

// A new app project whose package reads a data file from outside lib/,
// which the wrap does not take: the sources pass, the application as built
// does not.
struct TestBuiltApp : ::testing::Test {
  TestBuiltApp() {
    const std::string tools = SourceDir() + "/tools";
    fs::create_directories(cli.home / "helpers");
    fs::create_symlink(WENDLE_TCLAPP, cli.home / "helpers/tclapp");
    cli.env["PATH"] = cli.home / "helpers" + ":" + tools + ":/usr/bin:/bin";
    cli.env["TEACUP_HOME"] = cli.home / "teacup";
    EXPECT_EQ(Run({tools + "/teacup", "create", cli.home / "repo"}).exit_code, 0);
    EXPECT_EQ(Run({tools + "/teacup", "default", cli.home / "repo"}).exit_code, 0);
    EXPECT_EQ(cli.Run({"new", "app", "demo", "myapp"}).status, 0);
    cli.cwd = cli.home / "demo";
    EXPECT_EQ(cli.Run({"config", "set", "helper.basekit.tcl", NativeBasekit()}).status, 0);
    cli.home.Write("demo/lib/words/pkgIndex.tcl", "package ifneeded words 1.0 [list source [file join $dir words.tcl]]\n");
    DataIn(".. .. share");
    cli.home.Write("demo/share/words.txt", "hello world\n");
    // Where the package was loaded from, and whether its data is there.
    cli.home.Write("demo/test/app_myapp/app_myapp.test",
                   "package require tcltest 2.3\n"
                   "namespace import ::tcltest::test\n"
                   "package require words\n"
                   "puts \"from: $::words::dir\"\n"
                   "test words-1 {} -body {words::first} -result hello\n"
                   "::tcltest::cleanupTests\n");
  }
  // The package, reading its data from dir (relative to its own directory).
  void DataIn(const std::string& dir) {
    cli.home.Write("demo/lib/words/words.tcl",
                   "package provide words 1.0\n"
                   "namespace eval words { variable dir [file dirname [info script]] }\n"
                   "proc words::first {} { variable dir; set f [open [file join $dir " + dir +
                       " words.txt]]; set w [lindex [read $f] 0]; close $f; return $w }\n");
  }
  ProcessResult Run(const Words& argv) const {
    Environ env = CurrentEnviron();
    env["TEACUP_HOME"] = cli.home / "teacup";
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = &env;
    spec.streams = Streams::kMerged;
    return RunProcess(spec);
  }
  Cli cli;
};

TEST_F(TestBuiltApp, WhatTheWrapLeftOutFailsThereAndPassesOnTheSources) {
  const std::string passed = std::string(kNotice) + "app_myapp:     \tTotal\t1\tPassed\t1\tSkipped\t0\tFailed\t0\n\n";
  const std::string failed = std::string(kNotice) + "app_myapp:     \tTotal\t1\tPassed\t0\tSkipped\t0\tFailed\t1\n\n";
  CliResult r = cli.Run({"test"});
  EXPECT_EQ(r.out, passed);
  EXPECT_EQ(r.status, 0);

  cli.env["WENDLE_TEST_APP"] = "myapp";
  const std::string kit = cli.home / "demo/bin/myapp-0.0a0.kit";
  r = cli.Run({"test"});
  EXPECT_EQ(r.out, "WENDLE_TEST_APP: myapp has not been built: there is no " + kit +
                       " (run 'wendle build app myapp' first).\n");
  EXPECT_EQ(r.status, 1);

  cli.env.erase("WENDLE_TEST_APP");
  ASSERT_EQ(cli.Run({"build", "app"}).status, 0);
  cli.env["WENDLE_TEST_APP"] = "myapp";
  r = cli.Run({"test"});
  EXPECT_EQ(r.out, failed);
  EXPECT_EQ(r.status, 1);
  r = cli.Run({"-verbose", "test"});
  EXPECT_NE(r.out.find("couldn't open \"" + kit + "/lib/words/../../share/words.txt\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Tests running in interp:  " + NativeBasekit() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nfrom: " + kit + "/lib/words\n"), std::string::npos) << r.out;

  // The release build tests the sources, builds, then tests what it built.
  r = cli.Run({"build", "all"});
  EXPECT_EQ(r.status, 1);
  const std::string again = "\nRunning all tests with myapp as built\n" + std::string(75, '-') + "\n" +
                            "app_myapp:     \tTotal\t1\tPassed\t0\tSkipped\t0\tFailed\t1\n\n"
                            "Build failed due to test failures.\n";
  EXPECT_TRUE(r.out.size() > again.size() && r.out.substr(r.out.size() - again.size()) == again) << r.out;
  EXPECT_NE(r.out.find("\nRunning all tests\n" + std::string(75, '-') +
                       "\napp_myapp:     \tTotal\t1\tPassed\t1\tSkipped\t0\tFailed\t0\n"),
            std::string::npos)
      << r.out;

  // With the data inside the package, the starpack passes too.
  cli.home.Write("demo/lib/words/words.txt", "hello world\n");
  DataIn(".");
  std::string text = cli.home.Read("demo/project.wendle");
  text.replace(text.find("app myapp\n"), 10, "app myapp -exetype exe\n");
  cli.home.Write("demo/project.wendle", text);
  cli.env.erase("WENDLE_TEST_APP");
  ASSERT_EQ(cli.Run({"build", "app"}).status, 0);
  std::string exe;
  for (const auto& entry : fs::directory_iterator(cli.home / "demo/bin"))
    if (StartsWith(entry.path().filename().string(), "myapp-0.0a0-")) exe = entry.path().string();
  ASSERT_FALSE(exe.empty());
  cli.env["WENDLE_TEST_APP"] = "myapp";
  cli.env["WENDLE_TEST_JUNIT"] = cli.home / "junit.xml";
  r = cli.Run({"test"});
  EXPECT_EQ(r.out, passed);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(cli.Run({"-verbose", "test"}).out.find("\nfrom: " + exe + "/lib/words\n"), std::string::npos);
  EXPECT_NE(cli.home.Read("junit.xml").find("<testsuite name=\"app_myapp (myapp)\" tests=\"1\" failures=\"0\""),
            std::string::npos);
}

// build for tests an application it made for this machine, and says so
// when it made it for another platform only.
TEST_F(TestBuiltApp, BuildForTestsWhatItBuiltForThisMachine) {
  const std::string build_dir = fs::path(WENDLE_BINARY).parent_path().string();
  cli.env["TEACUP_BASEKITS"] = build_dir;
  std::string text = cli.home.Read("demo/project.wendle");
  text.replace(text.find("app myapp\n"), 10, "app myapp -exetype exe\n");
  cli.home.Write("demo/project.wendle", text);
  cli.home.Write("id.tcl", "package require platform\nputs -nonewline [platform::identify]\n");
  const std::string here = Run({"tclsh", cli.home / "id.tcl"}).out;
  ASSERT_FALSE(here.empty());
  CliResult got = cli.Run({"basekit", "get", "base-tcl*", "8.6.*", here});
  ASSERT_EQ(got.status, 0) << got.out;

  cli.env["WENDLE_TEST_APP"] = "myapp";
  CliResult r = cli.Run({"build", "for", here});
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string failed = "\nRunning all tests with myapp as built\n" + std::string(75, '-') + "\n" +
                             "app_myapp:     \tTotal\t1\tPassed\t0\tSkipped\t0\tFailed\t1\n\n"
                             "Build failed due to test failures.\n";
  EXPECT_TRUE(r.out.size() > failed.size() && r.out.substr(r.out.size() - failed.size()) == failed) << r.out;

  // Built for another platform only, the application cannot run here.
  const std::string other = "win32-x86_64";
  if (!fs::exists(build_dir + "/base-tcl8.6-thread-" + other + ".exe")) return;
  got = cli.Run({"basekit", "get", "base-tcl*", "8.6.*", other});
  ASSERT_EQ(got.status, 0) << got.out;
  r = cli.Run({"build", "for", other});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nWENDLE_TEST_APP: myapp was not built for this platform (" + here +
                       "), so its tests were not run.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Running all tests with myapp as built"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace wendle::testing
