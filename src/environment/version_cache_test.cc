/*
 * Checks the cache's text format, the replacement of entries, and the stamps, first on the real
 * disk and then on one in memory that can be told to fail. Since a VersionCache reads its file
 * only once, the tests build a fresh object on the same file whenever they want to see what was
 * really written.
 */
#include "environment/version_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "memory_disk.h"
#include "support/files.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

TEST(VersionCacheTest, LinesThatDoNotReadAreSkipped) {
  // The second entry has spaces in version and path, which only tabs may split, and a negative
  // time, which is valid for a date before 1970.
  std::vector<VersionEntry> entries = {{"tclsh", {"/usr/bin/tclsh8.6", 14528, 1675243512000000000, 248121}, "8.6.13"},
                                       {"teacup", {"/opt/a b/teacup", 1, -5, 2}, "1.0 beta"}};
  std::string text = FormatVersionCache(entries);
  // The bad lines fail in turn on a single field, an empty version, a size that is no number, and
  // a seventh field.
  std::string noisy = "garbage\n" + text + "tclsh\t1\t2\t3\t\t/x\ntclsh\tx\t2\t3\t8.6\t/x\ntclsh\t1\t2\t3\t8.6\t/x\textra\n";
  std::vector<VersionEntry> back = ParseVersionCache(noisy);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].stamp, entries[0].stamp);
  EXPECT_EQ(back[1].version, "1.0 beta");
  EXPECT_EQ(FormatVersionCache(back), text);
}

TEST(VersionCacheTest, StoresReplaceTheEntryForTheSamePath) {
  ScratchDir dir;
  std::string file = dir / "temp/versions";
  // a2 differs from a in the inode alone, b in the path alone.
  ProgramStamp a{"/bin/tclsh", 1, 2, 3}, a2{"/bin/tclsh", 1, 2, 4}, b{"/opt/tclsh", 1, 2, 3};
  {
    VersionCache cache(file, RealDisk());
    cache.Store("tclsh", a, "8.6.1");
    cache.Store("tclsh", b, "8.6.2");
    cache.Store("teacup", a, "1.0");
    cache.Store("tclsh", a, "");             // never an empty answer
    cache.Store("tclsh", b, "two\nlines");  // nor one that does not fit a line
  }
  VersionCache cache(file, RealDisk());
  EXPECT_EQ(cache.Lookup("tclsh", a), "8.6.1");
  EXPECT_EQ(cache.Lookup("tclsh", a2), "");  // another inode: another program
  EXPECT_EQ(cache.Lookup("tclsh", b), "8.6.2");
  EXPECT_EQ(cache.Lookup("teacup", a), "1.0");
  cache.Store("tclsh", a2, "8.6.3");
  EXPECT_EQ(VersionCache(file, RealDisk()).Lookup("tclsh", a), "");
  EXPECT_EQ(VersionCache(file, RealDisk()).Lookup("tclsh", a2), "8.6.3");
  // Storing a2 replaced a, as both have the same path; left are tclsh at two paths and teacup at
  // one.
  EXPECT_EQ(ParseVersionCache(ReadFile(file)).size(), 3u);
}

TEST(VersionCacheTest, StampsResolveLinksAndDistrustNewFiles) {
  ScratchDir dir;
  dir.Write("prog", "#!/bin/sh\n");
  fs::create_symlink(dir / "prog", dir / "link");
  EXPECT_FALSE(StampOf(dir / "prog", RealDisk()));  // just written
  // An hour is well past the two seconds within which StampOf refuses a file.
  fs::last_write_time(dir / "prog", fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto stamp = StampOf(dir / "link", RealDisk());
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->path, fs::canonical(dir / "prog").string());
  EXPECT_EQ(stamp->size, 10u);
  EXPECT_FALSE(StampOf(dir / "missing", RealDisk()));
  // A directory is refused for its kind, before its age is considered.
  EXPECT_FALSE(StampOf(dir.path(), RealDisk()));
}

// The stamps and the cache are taken from the disk they are given: in memory
// a directory that cannot be listed, or an entry that cannot be examined,
// vouches for nothing, and a cache that cannot be read is an empty one.
TEST(VersionCacheTest, WhatTheDiskCannotTellIsNotTrusted) {
  using Op = MemoryDisk::Op;
  MemoryDisk disk;
  disk.AddFile("/m/bin/tclsh", "#!/bin/sh\n", 0755);
  disk.AddLink("/m/bin/link", "tclsh");
  disk.AddFile("/m/home/.teapot/index", "x");
  auto stamp = StampOf("/m/bin/link", disk);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->path, "/m/bin/tclsh");
  EXPECT_EQ(stamp->size, 10u);
  EXPECT_EQ(StateStampOf("/m/nowhere", disk), "none");
  std::optional<std::string> state = StateStampOf("/m/home/.teapot", disk);
  ASSERT_TRUE(state);
  // The mode is written in decimal, file type included: 040755 appears as 16877, and 0100644 below
  // as 33188, followed by the size 1 of "x".
  EXPECT_TRUE(state->starts_with(".:" + std::to_string(040755) + ":")) << *state;
  EXPECT_NE(state->find(" index:" + std::to_string(0100644) + ":1:"), std::string::npos) << *state;

  disk.Deny("/m/bin/tclsh", Op::kStat, EIO);
  EXPECT_FALSE(StampOf("/m/bin/link", disk));
  disk.Deny("/m/home/.teapot", Op::kList);
  EXPECT_FALSE(StateStampOf("/m/home/.teapot", disk));
  // Only ENOENT reads as "none"; with EIO the directory may well exist, so there is no stamp at
  // all.
  disk.Deny("/m/home", Op::kStat, EIO);
  EXPECT_FALSE(StateStampOf("/m/home", disk));
  disk.AddFile("/m/state/entry", "");
  // The stamp is obtained once first, so that the refusal below can only come from the denied
  // entry.
  ASSERT_TRUE(StateStampOf("/m/state", disk));
  disk.Deny("/m/state/entry", Op::kStat, EIO);
  EXPECT_FALSE(StateStampOf("/m/state", disk));

  const std::string file = "/m/appdata/temp/versions";
  ProgramStamp a{"/bin/tclsh", 1, 2, 3};
  VersionCache(file, disk).Store("tclsh", a, "8.6.1");
  EXPECT_EQ(VersionCache(file, disk).Lookup("tclsh", a), "8.6.1");
  disk.Deny(file, Op::kRead, EIO);
  EXPECT_EQ(VersionCache(file, disk).Lookup("tclsh", a), "");
  // Store must absorb the failed write, since a lost entry costs no more than another query.
  disk.FailNext(Op::kCreate, ENOSPC);
  EXPECT_NO_THROW(VersionCache(file, disk).Store("tclsh", a, "8.6.2"));
}

}  // namespace
}  // namespace wendle::testing
