#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/failure.h"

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
  ProcessSpec a, b;
  a.argv = {"/bin/sh", "-c", "sleep 0.2; echo first"};
  b.argv = {"/bin/sh", "-c", "echo second"};
  auto begin = std::chrono::steady_clock::now();
  Child first(a), second(b);
  EXPECT_EQ(second.Wait().out, "second\n");
  EXPECT_EQ(first.Wait().out, "first\n");
  EXPECT_EQ(first.Wait().out, "first\n");  // collecting again gives the same result
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  {
    ProcessSpec c;
    c.argv = {"/bin/sh", "-c", "echo never read"};
    Child uncollected(c);  // reaped by its destructor
  }
  ProcessSpec missing;
  missing.argv = {"/nonexistent/prog"};
  EXPECT_FALSE(Child(missing).Wait().started);
}

}  // namespace
}  // namespace wendle
