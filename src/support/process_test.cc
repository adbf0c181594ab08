#include "support/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support/failure.h"
#include "support/files.h"
#include "testutil.h"

namespace wendle {
namespace {

std::string CaptureOutcome(const std::vector<std::string>& argv) {
  try {
    return "ok: " + Capture(argv);
  } catch (const Failure& f) {
    return f.code() + ": " + f.message();
  }
}

TEST(Process, CaptureRulesFollowExec) {
  EXPECT_EQ(CaptureOutcome({"/bin/echo", "a b", "$HOME", "*"}), "ok: a b $HOME *");
  EXPECT_EQ(CaptureOutcome({"/bin/sh", "-c", "exit 3"}), "CHILDSTATUS: child process exited abnormally");
  EXPECT_EQ(CaptureOutcome({"/bin/sh", "-c", "echo oops >&2"}), "NONE: oops");
  EXPECT_EQ(CaptureOutcome({"/nonexistent/prog"}),
            "POSIX ENOENT: couldn't execute \"/nonexistent/prog\": no such file or directory");
  EXPECT_EQ(CaptureOutcome({"/bin/sh", "-c", "kill -9 $$"}), "CHILDKILLED: child killed: kill signal");
}

// Where SIGCHLD is ignored the child's end cannot be collected: that is a
// failure, not a success with status 0, with or without a time limit.
TEST(Process, AChildThatCannotBeWaitedForFails) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &old);
  ProcessSpec spec;
  spec.argv = {"/bin/true"};
  ProcessResult plain = RunProcess(spec);
  spec.time_limit = std::chrono::seconds(5);
  ProcessResult limited = RunProcess(spec);
  sigaction(SIGCHLD, &old, nullptr);
  for (const ProcessResult& r : {plain, limited}) {
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(FailureCode(r), "POSIX ECHILD");
    EXPECT_EQ(FailureReason(r), "error waiting for process to exit: child process lost (is SIGCHLD ignored or trapped?)");
  }
}

TEST(Process, MergedStreamsArriveInChunksAndCwdAndEnvApply) {
  ProcessSpec spec;
  Environ env = {{"FOO", "bar"}};
  spec.argv = {"/bin/sh", "-c", "pwd; echo $FOO; echo err >&2"};
  spec.cwd = "/tmp";
  spec.env = &env;
  spec.streams = Streams::kMerged;
  std::string streamed;
  spec.on_output = [&](const std::string& chunk) { streamed += chunk; };
  ProcessResult r = RunProcess(spec);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "/tmp\nbar\nerr\n");
  EXPECT_EQ(streamed, r.out);
}

TEST(Process, StreamModeHandsOnStandardOutputOnly) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "echo one; echo to-stderr >&2; echo two; exit 4"};
  spec.streams = Streams::kStream;
  std::string streamed;
  spec.on_output = [&](const std::string& chunk) { streamed += chunk; };
  ProcessResult r = RunProcess(spec);
  EXPECT_EQ(streamed, "one\ntwo\n");
  EXPECT_EQ(r.err, "");  // standard error is ours, not collected
  EXPECT_EQ(FailureReason(r), "child process exited abnormally");
}

TEST(Process, ChildrenRunSideBySideAndAreCollectedInAnyOrder) {
  // The first child can only finish once the second has run: collecting the
  // first before the second would never end if children ran one at a time.
  char dir[] = "/tmp/wendle-proc-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string flag = std::string(dir) + "/flag";
  ProcessSpec a, b;
  a.argv = {"/bin/sh", "-c", "i=0; while [ ! -e " + flag + " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
            "[ -e " + flag + " ] && echo first"};
  b.argv = {"/bin/sh", "-c", "echo second; : > " + flag};
  Child first(a), second(b);
  EXPECT_EQ(first.Wait().out, "first\n");
  EXPECT_EQ(second.Wait().out, "second\n");
  EXPECT_EQ(first.Wait().out, "first\n");  // collecting again gives the same result
  ::unlink(flag.c_str());
  ::rmdir(dir);
  {
    ProcessSpec c;
    c.argv = {"/bin/sh", "-c", "echo never read"};
    Child uncollected(c);  // reaped by its destructor
  }
  ProcessSpec missing;
  missing.argv = {"/nonexistent/prog"};
  EXPECT_FALSE(Child(missing).Wait().started);
}

TEST(Process, BareNamesAreFoundInTheChildsPath) {
  char dir[] = "/tmp/wendle-proc-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string prog = std::string(dir) + "/only-here";
  {
    std::ofstream f(prog);
    f << "#!/bin/sh\necho found\n";
  }
  ::chmod(prog.c_str(), 0755);
  std::string plain = std::string(dir) + "/not-executable";
  std::ofstream(plain) << "echo never\n";
  Environ env = CurrentEnviron();
  env["PATH"] = std::string("/nonexistent:") + dir;
  EXPECT_EQ(Capture({"only-here"}, &env), "found");
  try {
    Capture({plain});
    ADD_FAILURE() << "a file without execute permission started";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "POSIX EACCES");
    EXPECT_EQ(f.message(), "couldn't execute \"" + plain + "\": permission denied");
  }
  env["PATH"] = "/nonexistent";  // our own PATH has sh; the child's does not
  EXPECT_THROW(Capture({"sh", "-c", "true"}, &env), Failure);
  ::unlink(prog.c_str());
  ::unlink(plain.c_str());
  ::rmdir(dir);
}

TEST(Process, LargeInputIsFedWhileOutputIsReadAndAClosedInputIsNoSignal) {
  ProcessSpec echo;
  echo.argv = {"/bin/cat"};
  echo.input = std::string(4 << 20, 'x');  // far beyond a pipe's buffer in both directions
  ProcessResult r = RunProcess(echo);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), echo.input.size());

  ProcessSpec deaf;
  deaf.argv = {"/bin/sh", "-c", "exec 0<&-; echo done"};
  deaf.input = std::string(1 << 20, 'y');
  r = RunProcess(deaf);  // the write fails with EPIPE; we are not killed
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "done\n");

  // Tcl ignores SIGPIPE in our process; a child starts with the default, as
  // it would from a shell, so "producer | head" pipelines in it end normally.
  ::signal(SIGPIPE, SIG_IGN);
  std::string ignored = Capture({"/bin/sh", "-c", "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status"});
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << ignored;
}

// True once the process is gone or only a zombie waiting for its parent.
bool Ended(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return text.empty() || (paren != std::string::npos && text.compare(paren, 3, ") Z") == 0);
}

TEST(Process, AChildPastItsTimeLimitIsKilledAndSaysSo) {
  struct Case {
    const char* what;
    std::string script;
    Streams streams;
  };
  const Case cases[] = {
      {"silent while captured", "sleep 60", Streams::kCapture},
      {"closes its output and goes on", "echo early; exec >&- 2>&-; sleep 60", Streams::kCapture},
      {"nothing captured", "sleep 60", Streams::kInherit},
      {"started a child of its own", "sleep 60 & echo $!; wait", Streams::kMerged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", c.script};
    spec.streams = c.streams;
    spec.time_limit = std::chrono::milliseconds(200);
    spec.own_group = true;
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = RunProcess(spec);
    // Far below the sleep: the limit ended it, not the child.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(FailureReason(r), "child timed out after 0.2 s");
    EXPECT_EQ(FailureCode(r), "CHILDTIMEOUT");
    if (c.streams == Streams::kMerged) {
      // The whole group went: the grandchild ends too.
      std::string grandchild = r.out.substr(0, r.out.find('\n'));
      ASSERT_FALSE(grandchild.empty());
      for (int i = 0; i < 200 && !Ended(grandchild); ++i) ::usleep(10000);
      EXPECT_TRUE(Ended(grandchild)) << grandchild;
    }
  }

  // Within its limit a child runs as without one.
  ProcessSpec quick;
  quick.argv = {"/bin/sh", "-c", "echo done"};
  quick.time_limit = std::chrono::seconds(30);
  ProcessResult r = RunProcess(quick);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "done\n");
  ProcessSpec failing = quick;
  failing.argv = {"/bin/sh", "-c", "exit 2"};
  EXPECT_EQ(FailureReason(RunProcess(failing)), "child process exited abnormally");

  // A whole number of seconds reads as one.
  ProcessResult late;
  late.started = late.timed_out = true;
  late.time_limit = std::chrono::seconds(60);
  EXPECT_EQ(FailureReason(late), "child timed out after 60 s");
}

// A log is written through the safe writer: both streams go into its
// temporary file, and the last log stays whole until the new one is in place.
TEST(Process, ALogGetsBothStreamsThroughTheWriter) {
  testing::ScratchDir d;
  d.Write("run.log", "the last log\n");
  WriteScope scope(d.path());
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 2"};
  spec.streams = Streams::kLog;
  {
    OutputFile log(scope, d / "run.log");
    spec.log_fd = log.fd();
    ProcessResult r = RunProcess(spec);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(d.Read("run.log"), "the last log\n");
    log.Commit();
  }
  EXPECT_EQ(d.Read("run.log"), "out\nerr\n");
  spec.log_fd = -1;
  ProcessResult r = RunProcess(spec);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.start_error, "no log file to write to");
}

}  // namespace
}  // namespace wendle
