/*
 * Checks the cache's text format, its replacement rule and the stamps against real files in
 * scratch directories. New cache objects on the same file show what was written to disk rather
 * than merely held in memory.
 */
#include "environment/version_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

TEST(VersionCacheTest, LinesThatDoNotReadAreSkipped) {
  // Blanks in a path or version and a negative time must survive the round trip, since only tabs
  // separate fields.
  std::vector<VersionEntry> entries = {{"tclsh", {"/usr/bin/tclsh8.6", 14528, 1675243512000000000, 248121}, "8.6.13"},
                                       {"teacup", {"/opt/a b/teacup", 1, -5, 2}, "1.0 beta"}};
  std::string text = FormatVersionCache(entries);
  // The added lines fail in turn for too few fields, an empty version, a size that is no number
  // and a seventh field.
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
  // a and a2 differ only in the inode, as when a program is replaced at the same path.
  ProgramStamp a{"/bin/tclsh", 1, 2, 3}, a2{"/bin/tclsh", 1, 2, 4}, b{"/opt/tclsh", 1, 2, 3};
  {
    VersionCache cache(file);
    cache.Store("tclsh", a, "8.6.1");
    cache.Store("tclsh", b, "8.6.2");
    cache.Store("teacup", a, "1.0");
    cache.Store("tclsh", a, "");             // never an empty answer
    cache.Store("tclsh", b, "two\nlines");  // nor one that does not fit a line
  }
  VersionCache cache(file);
  EXPECT_EQ(cache.Lookup("tclsh", a), "8.6.1");
  EXPECT_EQ(cache.Lookup("tclsh", a2), "");  // another inode: another program
  EXPECT_EQ(cache.Lookup("tclsh", b), "8.6.2");
  EXPECT_EQ(cache.Lookup("teacup", a), "1.0");
  cache.Store("tclsh", a2, "8.6.3");
  EXPECT_EQ(VersionCache(file).Lookup("tclsh", a), "");
  EXPECT_EQ(VersionCache(file).Lookup("tclsh", a2), "8.6.3");
  // Storing a2 replaced a for tclsh; the other tclsh path and the teacup entry remain, which makes
  // three.
  EXPECT_EQ(ParseVersionCache(ReadFile(file)).size(), 3u);
}

TEST(VersionCacheTest, StampsResolveLinksAndDistrustNewFiles) {
  ScratchDir dir;
  dir.Write("prog", "#!/bin/sh\n");
  fs::create_symlink(dir / "prog", dir / "link");
  EXPECT_FALSE(StampOf(dir / "prog"));  // just written
  // Moves the file's time back past the two-second rule, so that it can be stamped.
  fs::last_write_time(dir / "prog", fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto stamp = StampOf(dir / "link");
  ASSERT_TRUE(stamp);
  // The expected path is made canonical as well, because the scratch directory may itself lie
  // behind a link.
  EXPECT_EQ(stamp->path, fs::canonical(dir / "prog").string());
  EXPECT_EQ(stamp->size, 10u);
  EXPECT_FALSE(StampOf(dir / "missing"));
  EXPECT_FALSE(StampOf(dir.path()));
}

}  // namespace
}  // namespace wendle::testing
