#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tools/tool.h"
#include "support/failure.h"
#include "support/process.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

using testing::TestRun;

// Runs the replace tool; returns its output, then "FATAL: <message>" if it failed.
std::string Replace(TestRun& t, const Words& args) {
  t.out.str("");
  try {
    UseTool(*t.run, "replace", args);
  } catch (const Failure& f) {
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
      EXPECT_FALSE(fs::equivalent(t.dir / "f.txt", t.dir / "f.txt~"));
    }
  }
}

TEST(Replace, SameTextWritesBackupButLeavesTheFile) {
  TestRun t;
  t.dir.Write("f.txt", "Fred\r\n");
  t.dir.Write("f.txt~", "an older backup\n");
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
  EXPECT_FALSE(fs::is_symlink(t.dir / "link.txt~"));
  EXPECT_EQ(t.dir.Read("link.txt~"), "Fred\n");
  EXPECT_FALSE(fs::equivalent(t.dir / "real.txt", t.dir / "link.txt~"));
}

// A link to a file in another directory is not written through, and leaves
// no backup behind.
TEST(Replace, NotThroughALinkLeadingElsewhere) {
  TestRun t;
  t.dir.Write("other/real.txt", "Fred\n");
  t.dir.Write("proj/own.txt", "Fred\n");
  fs::create_symlink("../other/real.txt", t.dir / "proj/link.txt");
  std::string out = Replace(t, {"Fred", "George", t.dir / "proj/link.txt"});
  EXPECT_EQ(out, t.dir / "proj/link.txt" + "\nFATAL: Error replacing in \"" + t.dir / "proj/link.txt" +
                     "\": Refusing to write \"" + t.dir / "proj/link.txt" + "\": it leads to \"" +
                     fs::canonical(t.dir / "other/real.txt").string() + "\", outside \"" + t.dir / "proj" + "\"");
  EXPECT_EQ(t.dir.Read("other/real.txt"), "Fred\n");
  EXPECT_FALSE(fs::exists(t.dir / "proj/link.txt~"));
}

TEST(Replace, BackupKeepsThePermissionBits) {
  TestRun t;
  t.dir.Write("secret", "password=Fred\n");
  ::chmod((t.dir / "secret").c_str(), 0600);
  EXPECT_EQ(Replace(t, {"Fred", "George", "secret"}), "secret\n");
  for (const char* name : {"secret", "secret~"}) {
    struct stat st {};
    ASSERT_EQ(::stat((t.dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

// Run by root on someone else's file, the rewritten file stays theirs, as
// its backup does.
TEST(Replace, KeepsTheOwnerOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TestRun t;
  t.dir.Write("f.txt", "Fred\n");
  ASSERT_EQ(::chown((t.dir / "f.txt").c_str(), 65534, 65534), 0);
  EXPECT_EQ(Replace(t, {"Fred", "George", "f.txt"}), "f.txt\n");
  EXPECT_EQ(t.dir.Read("f.txt"), "George\n");
  for (const char* name : {"f.txt", "f.txt~"}) {
    struct stat st {};
    ASSERT_EQ(::stat((t.dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << name;
    EXPECT_EQ(st.st_gid, 65534u) << name;
  }
}

TEST(Replace, EveryNameIsCheckedBeforeAnyChange) {
  TestRun t;
  t.dir.Write("a.txt", "Fred\n");
  fs::create_directories(t.dir / "dir");
  for (const char* bad : {"nope.txt", "dir"}) {
    EXPECT_EQ(Replace(t, {"Fred", "George", "a.txt", bad}), std::string("FATAL: No such file: ") + bad);
    EXPECT_EQ(t.dir.Read("a.txt"), "Fred\n");
    EXPECT_FALSE(fs::exists(t.dir / "a.txt~"));
  }
}

// Files are handled in parallel: a failure stops the run at that file, which
// is reported; every file before it is changed, and a later one was changed
// (finished as it was in hand) exactly when it is listed.
TEST(Replace, AFailureStopsTheRunAtThatFile) {
  TestRun t;
  Words names;
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    names.push_back(name);
    t.dir.Write(name, i % 3 ? "Fred\n" : "nothing\n");
  }
  // f052's backup cannot be written over a directory that holds something.
  t.dir.Write("f052.txt~/keep", "x");
  Words args = {"Fred", "George"};
  args.insert(args.end(), names.begin(), names.end());
  std::string out = Replace(t, args);
  const std::string fatal = "FATAL: Error replacing in \"f052.txt\": couldn't write \"" + t.dir / "f052.txt~" +
                            "\": illegal operation on a directory";
  ASSERT_TRUE(out.size() > fatal.size() && out.substr(out.size() - fatal.size()) == fatal) << out;
  Words printed = Split(out.substr(0, out.size() - fatal.size()), '\n');
  ASSERT_EQ(printed.back(), "");
  printed.pop_back();

  Words expected;  // the names listed, in the order given
  for (int i = 0; i < 200; ++i) {
    const std::string& name = names[i];
    bool listed = std::find(printed.begin(), printed.end(), name) != printed.end();
    bool changed = t.dir.Read(name) == "George\n";
    if (listed) expected.push_back(name);
    if (i % 3 == 0 || i == 52) {
      EXPECT_FALSE(changed) << name;
      EXPECT_EQ(listed, i == 52) << name;
      EXPECT_FALSE(fs::exists(t.dir / (name + "~")) && i != 52) << name;
      continue;
    }
    EXPECT_EQ(changed, listed) << name;
    EXPECT_TRUE(changed || i > 52) << name;
    EXPECT_EQ(fs::exists(t.dir / (name + "~")), changed) << name;
    if (changed) {
      EXPECT_EQ(t.dir.Read(name + "~"), "Fred\n") << name;
    }
  }
  EXPECT_EQ(printed, expected);
}

// Two runs over the same files, each replacing its own word: under the
// files' locks neither run's edit is lost.
TEST(Replace, ConcurrentRunsLoseNoEdits) {
  testing::Cli cli;
  Words names;
  for (int i = 0; i < 300; ++i) names.push_back("f" + std::to_string(i) + ".txt");
  for (int round = 0; round < 5; ++round) {
    for (const auto& name : names) cli.home.Write(name, std::string(2000, 'x') + " Fred Anne\n");
    Environ env = CurrentEnviron();
    env["WENDLE_APP_DATA"] = cli.home / "appdata";
    std::vector<std::unique_ptr<Child>> runs;
    for (auto [from, to] : {std::pair{"Fred", "George"}, std::pair{"Anne", "Mary"}}) {
      ProcessSpec spec;
      spec.argv = {WENDLE_BINARY, "replace", from, to};
      spec.argv.insert(spec.argv.end(), names.begin(), names.end());
      spec.env = &env;
      spec.cwd = cli.home.path();
      spec.streams = Streams::kMerged;
      runs.push_back(std::make_unique<Child>(spec));
    }
    for (auto& r : runs) EXPECT_EQ(r->Wait().out, Join(names, "\n") + "\n\n");
    for (const auto& name : names)
      ASSERT_EQ(cli.home.Read(name), std::string(2000, 'x') + " George Mary\n") << name << " round " << round;
  }
}

TEST(Replace, UnreadableFileGivesTheSystemsReason) {
  // A regular file that even root cannot read from the start.
  if (!fs::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
  TestRun t;
  EXPECT_EQ(Replace(t, {"Fred", "George", "/proc/self/mem"}),
            "FATAL: Error replacing in \"/proc/self/mem\": error reading \"/proc/self/mem\": I/O error");
}

TEST(Replace, WorksOutsideAProjectTree) {
  testing::Cli cli;
  cli.home.Write("notes.txt", "Fred\n");
  testing::CliResult r = cli.Run({"replace", "Fred", "George", "notes.txt"});
  EXPECT_EQ(r.out, "notes.txt\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(cli.home.Read("notes.txt"), "George\n");
  EXPECT_EQ(cli.home.Read("notes.txt~"), "Fred\n");
}

}  // namespace
}  // namespace wendle
