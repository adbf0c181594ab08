// The registry of live temporaries: a SIGINT or SIGTERM removes them and
// ends the process with the shell's status for the signal.
#include "support/temps.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(LiveTemp, NamesTellStaleFromLive) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  std::string gone = std::to_string(pid), me = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool temp, stale;
  } cases[] = {
      {".a.zip.tmp" + gone, true, true},
      {".a.zip.tmp" + me, true, false},
      {".a.zip.tmp1", true, false},  // init lives
      {".a.zip.tmp12345678901", true, true},
      {"a.zip.tmp" + gone, false, false},
      {".a.zip.tmp", false, false},
      {".a.zip.tmpx1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTempName(c.name), c.temp) << c.name;
    EXPECT_EQ(IsStaleTemp(c.name), c.stale) << c.name;
  }
  EXPECT_EQ(TempName(std::string(40, 'n')), "." + std::string(32, 'n') + ".tmp" + me);
  EXPECT_EQ(TempName(std::string(31, 'n') + "\xC3\xA9" + "x"), "." + std::string(31, 'n') + ".tmp" + me);
}

}  // namespace
}  // namespace wendle
