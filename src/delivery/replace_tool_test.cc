/*
 * Checks what the replace tool prints, what the named files hold afterwards and what their "~"
 * backups keep. The tests go through Replace, which turns a Failure into text so that output and
 * error compare as one string; the last one uses the command line instead. They cover plain and
 * empty matches, unchanged text, links, permission bits and the points at which a run stops early.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "frontend/tool.h"
#include "support/failure.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

using testing::TestRun;

// Runs the replace tool; returns its output, then "FATAL: <message>" if it failed.
std::string Replace(TestRun& t, const Words& args) {
  // Some tests call this more than once on the same run, so output left by an earlier call must go
  // first.
  t.out.str("");
  try {
    UseTool(*t.run, "replace", args);
  } catch (const Failure& f) {
    // What was printed before the failure is kept in front, which lets a test see how far the tool
    // got.
    return t.out.str() + f.code() + ": " + f.message();
  }
  return t.out.str();
}

TEST(Replace, ReplacesAndKeepsBackups) {
  struct Case {
    std::string before, target, subtext;
    std::string printed, after;
    bool backup;
  };
  // In "aaaa" the search resumes after each "aa", so two matches give "aa" and the result is not
  // searched again. The "\r\n" row comes back with plain "\n" in the file, while its backup keeps
  // the original bytes. An empty target matches nothing, so no name is printed and no backup made.
  std::vector<Case> cases = {
      {"Fred met Fred.\n", "Fred", "George", "f.txt\n", "George met George.\n", true},
      {"aaaa", "aa", "a", "f.txt\n", "aa", true},
      {"ab", "a", "aa", "f.txt\n", "aab", true},  // inserted text is not searched again
      {"x\r\ny\r\n", "x", "z", "f.txt\n", "z\ny\n", true},
      {"no match\n", "Fred", "George", "", "no match\n", false},
      {"anything\n", "", "George", "", "anything\n", false},
      {"line1\nline2\n", "1\nline", "-", "f.txt\n", "line-2\n", true},
  };
  for (const auto& c : cases) {
    TestRun t;
    t.dir.Write("f.txt", c.before);
    EXPECT_EQ(Replace(t, {c.target, c.subtext, "f.txt"}), c.printed) << c.before;
    EXPECT_EQ(t.dir.Read("f.txt"), c.after) << c.before;
    EXPECT_EQ(fs::exists(t.dir / "f.txt~"), c.backup) << c.before;
    if (c.backup) {
      EXPECT_EQ(t.dir.Read("f.txt~"), c.before);
      // The tool may make the backup as a hard link, so equal contents are not enough: the two
      // names must end up as separate files.
      EXPECT_FALSE(fs::equivalent(t.dir / "f.txt", t.dir / "f.txt~"));
    }
  }
}

TEST(Replace, SameTextWritesBackupButLeavesTheFile) {
  TestRun t;
  t.dir.Write("f.txt", "Fred\r\n");
  t.dir.Write("f.txt~", "an older backup\n");
  // An hour in the past, so that even a rewrite with identical bytes would show as a changed time.
  auto old = fs::last_write_time(t.dir / "f.txt") - std::chrono::hours(1);
  fs::last_write_time(t.dir / "f.txt", old);
  EXPECT_EQ(Replace(t, {"Fred", "Fred", t.dir / "f.txt"}), t.dir / "f.txt" + "\n");
  EXPECT_EQ(t.dir.Read("f.txt"), "Fred\r\n");
  EXPECT_EQ(fs::last_write_time(t.dir / "f.txt"), old);
  EXPECT_EQ(t.dir.Read("f.txt~"), "Fred\r\n");
  // The backup is a file of its own, not another name of the one left in place.
  EXPECT_FALSE(fs::equivalent(t.dir / "f.txt", t.dir / "f.txt~"));
}

TEST(Replace, ThroughASymbolicLink) {
  TestRun t;
  t.dir.Write("real.txt", "Fred\n");
  fs::create_symlink("real.txt", t.dir / "link.txt");
  EXPECT_EQ(Replace(t, {"Fred", "George", "link.txt"}), "link.txt\n");
  EXPECT_TRUE(fs::is_symlink(t.dir / "link.txt"));
  EXPECT_EQ(t.dir.Read("real.txt"), "George\n");
  // The backup has to be a regular copy. A second link to real.txt would show "George" as soon as
  // the replacement was written through the first.
  EXPECT_FALSE(fs::is_symlink(t.dir / "link.txt~"));
  EXPECT_EQ(t.dir.Read("link.txt~"), "Fred\n");
  EXPECT_FALSE(fs::equivalent(t.dir / "real.txt", t.dir / "link.txt~"));
}

TEST(Replace, BackupKeepsThePermissionBits) {
  TestRun t;
  t.dir.Write("secret", "password=Fred\n");
  ::chmod((t.dir / "secret").c_str(), 0600);
  EXPECT_EQ(Replace(t, {"Fred", "George", "secret"}), "secret\n");
  for (const char* name : {"secret", "secret~"}) {
    struct stat st {};
    ASSERT_EQ(::stat((t.dir / name).c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits. Both the
    // rewritten file and its backup must stay private to the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

TEST(Replace, EveryNameIsCheckedBeforeAnyChange) {
  TestRun t;
  t.dir.Write("a.txt", "Fred\n");
  fs::create_directories(t.dir / "dir");
  // The bad name comes last, so a tool that checked each file just before changing it would
  // already have altered a.txt. A directory is refused like a missing file, as neither is a
  // regular file.
  for (const char* bad : {"nope.txt", "dir"}) {
    EXPECT_EQ(Replace(t, {"Fred", "George", "a.txt", bad}), std::string("FATAL: No such file: ") + bad);
    EXPECT_EQ(t.dir.Read("a.txt"), "Fred\n");
    EXPECT_FALSE(fs::exists(t.dir / "a.txt~"));
  }
}

TEST(Replace, AFailureStopsAtThatFile) {
  TestRun t;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) t.dir.Write(name, "Fred\n");
  // b's backup cannot be written over a directory that holds something.
  t.dir.Write("b.txt~/keep", "x");
  EXPECT_EQ(Replace(t, {"Fred", "George", "a.txt", "b.txt", "c.txt"}),
            "a.txt\nb.txt\nFATAL: Error replacing in \"b.txt\": couldn't write \"" + t.dir / "b.txt~" +
                "\": illegal operation on a directory");
  // Files finished before the failure stay changed; there is no rollback. The name b.txt was
  // printed before its backup was tried, and its text is intact because the backup comes before
  // the write.
  EXPECT_EQ(t.dir.Read("a.txt"), "George\n");
  EXPECT_EQ(t.dir.Read("a.txt~"), "Fred\n");
  EXPECT_EQ(t.dir.Read("b.txt"), "Fred\n");
  EXPECT_EQ(t.dir.Read("c.txt"), "Fred\n");
  EXPECT_FALSE(fs::exists(t.dir / "c.txt~"));
}

TEST(Replace, UnreadableFileGivesTheSystemsReason) {
  // A regular file that even root cannot read from the start.
  if (!fs::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
  TestRun t;
  // No name is printed ahead of the error, because the file is read before its name goes out.
  EXPECT_EQ(Replace(t, {"Fred", "George", "/proc/self/mem"}),
            "FATAL: Error replacing in \"/proc/self/mem\": error reading \"/proc/self/mem\": I/O error");
}

TEST(Replace, WorksOutsideAProjectTree) {
  testing::Cli cli;
  cli.home.Write("notes.txt", "Fred\n");
  testing::CliResult r = cli.Run({"replace", "Fred", "George", "notes.txt"});
  // The tool itself ends its output with one newline, as the tests above show; the second comes
  // from running through the command line.
  EXPECT_EQ(r.out, "notes.txt\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(cli.home.Read("notes.txt"), "George\n");
  EXPECT_EQ(cli.home.Read("notes.txt~"), "Fred\n");
}

}  // namespace
}  // namespace wendle
