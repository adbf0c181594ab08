// The registry of live temporaries: a SIGINT or SIGTERM removes them and
// ends the process with the shell's status for the signal.
#include "support/temps.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

TEST(LiveTemp, ASignalRemovesWhatIsRegisteredAndEndsTheRun) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    testing::ScratchDir d;
    const std::string file = d / ".a.zip.tmp1", dir = d / ".pkg.tmp1", forgotten = d / ".b.tmp1";
    fs::create_directories(dir + "/lib/deep");
    std::ofstream(dir + "/lib/deep/x.tcl") << "x";
    std::ofstream(dir + "/top") << "y";
    fs::create_symlink("/", dir + "/link");
    std::ofstream(forgotten) << "z";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      LiveTemp a(file), b(dir, true), moved(forgotten);
      std::ofstream(file) << "partial";
      LiveTemp c(std::move(moved));
      c.Forget();  // renamed into place, say
      ::kill(::getpid(), sig);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(forgotten));
    EXPECT_TRUE(fs::exists("/bin"));  // a link inside is removed, not followed
  }
}

// A signal is passed on to the children being waited on and to what they
// started, and the process ends only after them: one that ignores the
// signal is killed after the grace time; when the leader of a group of its
// own ends, what is left of its group is killed at once.
TEST(LiveChild, ASignalEndsTheChildrenFirst) {
  struct Case {
    std::string script;  // of the child, a shell
    LiveChild::Kind kind;
    int least_ms, most_ms;  // how long the parent takes to end
  } cases[] = {
      {"exec 2>/dev/null; trap 'exit 0' TERM; echo $$ >\"$1\"; while :; do sleep 0.01; done", LiveChild::kSameGroup, 0, 2500},
      {"exec 2>/dev/null; trap '' TERM; echo $$ >\"$1\"; while :; do sleep 0.01; done", LiveChild::kSameGroup, 4500, 9000},
      {"exec 2>/dev/null; (trap '' TERM; exec sleep 60) & echo $! >\"$1\"; trap 'exit 0' TERM; while :; do sleep 0.01; done",
       LiveChild::kOwnGroup, 0, 2500},
      // What a child started in a session of its own has the signal too,
      // and is killed after the grace time when it ignores it, though its
      // parent has ended.
      {"exec 2>/dev/null; setsid sh -c 'trap \"\" TERM; echo $$ >\"$1\"; exec sleep 60' sh \"$1\" & "
       "trap 'exit 0' TERM; while :; do sleep 0.01; done",
       LiveChild::kSameGroup, 4500, 9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    testing::ScratchDir d;
    const std::string pidfile = d / "pid";
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      AdoptOrphans();
      pid_t child = ::fork();
      if (child == 0) {
        if (c.kind == LiveChild::kOwnGroup) ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", c.script.c_str(), "sh", pidfile.c_str(), nullptr);
        ::_exit(127);
      }
      LiveChild live(child, c.kind);
      while (true) ::pause();
    }
    for (int i = 0; i < 2000 && (!fs::exists(pidfile) || fs::file_size(pidfile) == 0); ++i) ::usleep(1000);
    pid_t watched = static_cast<pid_t>(std::stol(d.Read("pid")));
    auto start = std::chrono::steady_clock::now();
    ::kill(parent, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_GE(ms, c.least_ms);
    EXPECT_LE(ms, c.most_ms);
    // Gone, or a zombie that nobody waits for, once a SIGKILL has had a
    // moment to land.
    auto ended = [&](std::string& text) {
      std::ifstream stat("/proc/" + std::to_string(watched) + "/stat");
      text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
      return text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z";
    };
    std::string text;
    for (int i = 0; i < 100 && !ended(text); ++i) ::usleep(10000);
    EXPECT_TRUE(ended(text)) << text;
    if (!text.empty()) ::kill(watched, SIGKILL);
  }
}

TEST(LiveTemp, NamesTellStaleFromLive) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // Ended, and not yet collected.
  pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  std::string gone = std::to_string(pid), me = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool temp, stale;
  } cases[] = {
      {".a.zip.tmp" + gone, true, true},
      {".a.zip.tmp" + me, true, false},
      {".a.zip.tmp1", true, false},  // init lives
      {".a.zip.tmp" + std::to_string(zombie), true, true},
      {".a.zip.tmp12345678901", true, true},
      {"a.zip.tmp" + gone, false, false},
      {".a.zip.tmp", false, false},
      {".a.zip.tmpx1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTempName(c.name), c.temp) << c.name;
    EXPECT_EQ(IsStaleTemp(c.name), c.stale) << c.name;
  }
  ::waitpid(zombie, nullptr, 0);
  EXPECT_EQ(TempName(std::string(40, 'n')), "." + std::string(32, 'n') + ".tmp" + me);
  EXPECT_EQ(TempName(std::string(31, 'n') + "\xC3\xA9" + "x"), "." + std::string(31, 'n') + ".tmp" + me);
}

}  // namespace
}  // namespace wendle
