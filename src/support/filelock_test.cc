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

#include "memory_disk.h"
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

// A lock file is made where it is missing, empty and 0666 less the umask,
// on the disk it is given; one that cannot be made or opened is named.
TEST(FileLockTest, LockFilesAreMadeAndMissingFilesFail) {
  ScratchDir dir;
  {
    auto lock = FileLock::OnLockFile(RealDisk(), dir / "x.lock", "x", {});
    // Held: another descriptor of the file does not get it.
    int fd = open((dir / "x.lock").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
  struct stat st {};
  EXPECT_EQ(stat((dir / "x.lock").c_str(), &st), 0);
  EXPECT_THROW(OpenLocked(RealDisk(), dir / "missing", "missing", {}), Failure);
  EXPECT_THROW(FileLock::OnLockFile(RealDisk(), dir / "no/dir/x.lock", "x", {}), Failure);

  testing::MemoryDisk disk;
  disk.SetUmask(027);
  disk.AddFile("/m/c", "");
  FileLock::OnLockFile(disk, "/m/c.lock", "c", {});
  EXPECT_EQ(disk.Read("/m/c.lock"), "");
  EXPECT_EQ(disk.Mode("/m/c.lock"), 0640u);
  disk.FailNext(testing::MemoryDisk::Op::kCreate, EROFS);
  try {
    FileLock::OnLockFile(disk, "/m/d.lock", "d", {});
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.message(), "couldn't open \"/m/d.lock\": read-only file system");
  }
  disk.Deny("/m/c.lock", testing::MemoryDisk::Op::kOpen, EACCES);
  EXPECT_THROW(FileLock::OnLockFile(disk, "/m/c.lock", "c", {}), Failure);
}

}  // namespace
}  // namespace wendle
