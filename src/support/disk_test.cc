// The system disk's batched stat against its stat of one path at a time.
#include "support/disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testutil.h"

namespace wendle::testing {
namespace {

bool Same(const FileInfo& a, const FileInfo& b) {
  return a.kind == b.kind && a.mode == b.mode && a.size == b.size && a.mtime == b.mtime && a.mtime_ns == b.mtime_ns &&
         a.ctime_ns == b.ctime_ns && a.dev == b.dev &&
         a.ino == b.ino && a.uid == b.uid && a.gid == b.gid;
}

// Enough paths to be shared among threads, in the order of a listing (the
// files of a directory together), with links, a directory, missing files, a
// file below a file, a name without a directory and one with a trailing slash.
TEST(DiskStatEach, TellsWhatStatTells) {
  ScratchDir dir;
  std::vector<std::string> paths;
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < 700; ++i) {
      std::string rel = "d" + std::to_string(d) + "/f" + std::to_string(i);
      dir.Write(rel, std::string(static_cast<size_t>(i % 50), 'x'));
      paths.push_back(dir / rel);
      if (i % 100 == 3) paths.push_back(dir / ("d" + std::to_string(d) + "/missing" + std::to_string(i)));
    }
  }
  std::filesystem::create_symlink("f1", dir / "d1/link");
  std::filesystem::create_symlink("nowhere", dir / "d1/dangling");
  for (const char* rel : {"d1/link", "d1/dangling", "d2", "d2/f5/below", "nodir/f1", "d0/"}) paths.push_back(dir / rel);
  paths.push_back("relative-name-that-is-not-there");
  const Disk& disk = RealDisk();
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow);
    std::vector<FileInfo> infos;
    std::vector<int> errors;
    disk.StatEach(paths, follow, infos, errors);
    ASSERT_EQ(infos.size(), paths.size());
    ASSERT_EQ(errors.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      FileInfo one;
      int err = disk.Stat(paths[i], follow, one);
      ASSERT_EQ(errors[i], err) << paths[i];
      if (err == 0) {
        EXPECT_TRUE(Same(infos[i], one)) << paths[i];
      }
    }
  }
}

}  // namespace
}  // namespace wendle::testing
