#include "support/filelock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "testutil.h"

namespace wendle {
namespace {

using testing::ScratchDir;

// A run that waited while the holder replaced the file ends up holding the
// lock of the new file, after the notice (given once, naming what is locked).
TEST(FileLockTest, AWaiterLocksTheFileThatReplacedTheOneItWaitedFor) {
  ScratchDir dir;
  dir.Write("f", "old");
  const std::string f = dir / "f";
  LockedFile held = OpenLocked(RealDisk(), f, "f", {});
  std::atomic<int> notices{0};
  std::atomic<bool> locked{false};
  std::string seen;
  std::thread waiter([&] {
    LockedFile lock = OpenLocked(RealDisk(), f, "f", [&](const std::string& what) {
      seen = what;
      ++notices;
    });
    locked = true;
    EXPECT_EQ(lock.info.size, 3u);
    EXPECT_FALSE(lock.link);
    // What we hold is the lock of the file at the path now.
    int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_FALSE(locked);
  EXPECT_EQ(notices, 1);
  dir.Write("f.new", "new");
  ASSERT_EQ(std::rename((dir / "f.new").c_str(), f.c_str()), 0);
  held.reader.reset();
  waiter.join();
  EXPECT_TRUE(locked);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(seen, "f");
}

TEST(FileLockTest, LockFilesAreMadeAndMissingFilesFail) {
  ScratchDir dir;
  { auto lock = FileLock::OnLockFile(dir / "x.lock", "x", {}); }
  struct stat st {};
  EXPECT_EQ(stat((dir / "x.lock").c_str(), &st), 0);
  EXPECT_THROW(OpenLocked(RealDisk(), dir / "missing", "missing", {}), Failure);
  EXPECT_THROW(FileLock::OnLockFile(dir / "no/dir/x.lock", "x", {}), Failure);
}

}  // namespace
}  // namespace wendle
