/*
 * Exercises reading, atomic writing, copying and the root check on real files, with each case that
 * touches the disk working in a scratch directory of its own. Failures are caught as Failure and
 * compared by code, often with the message too. After a write or copy, the tests look at what the
 * directory holds as well as at the target, since a leftover temporary file shows up only as an
 * extra entry. The process-wide limits one test changes are put back before its results are
 * checked.
 */
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include "memory_disk.h"
#include "support/failure.h"
#include "support/tcl.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

TEST(Files, ReadTranslatesLineEnds) {
  // CR LF must give one LF, not two, so "a\r\nb\rc\n" comes out as three lines without an empty
  // one.
  testing::ScratchDir d;
  d.Write("f", "a\r\nb\rc\n");
  EXPECT_EQ(ReadFile(d / "f"), "a\nb\nc\n");
}

TEST(Files, ReadOfMissingFileIsAPosixFailure) {
  testing::ScratchDir d;
  try {
    ReadFile(d / "nope");
    // FAIL returns from the test, so a read that raises nothing cannot pass by skipping the
    // handler.
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "POSIX ENOENT {no such file or directory}");
    EXPECT_EQ(f.message(), "couldn't open \"" + (d / "nope") + "\": no such file or directory");
  }
}

TEST(Files, WriteKeepsModeAndWritesThroughLinks) {
  testing::ScratchDir d;
  // The mode 0751 has execute bits, which a new file made with 0666 less the umask cannot have, so
  // the check below passes only if the old bits are carried over.
  d.Write("script", "old");
  ::chmod((d / "script").c_str(), 0751);
  fs::create_symlink(d / "script", d / "link");
  WriteFile(WriteScope(d.path()), d / "link", "new");
  EXPECT_TRUE(fs::is_symlink(d / "link"));
  EXPECT_EQ(d.Read("script"), "new");
  struct stat st {};
  ::stat((d / "script").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // No temporary files are left behind.
  int entries = 0;
  for (auto& e : fs::directory_iterator(d.path())) { (void)e; ++entries; }
  // The two entries are script and link.
  EXPECT_EQ(entries, 2);
}

TEST(Files, FailedWriteRaisesAndLeavesNoTemporaryFile) {
  testing::ScratchDir d;
  // A regular file cannot be renamed over a directory, so this write has to fail. Only the "POSIX
  // " prefix of the code is compared below, which leaves the exact errno open.
  fs::create_directories(d / "target/inner");
  try {
    WriteFile(WriteScope(d.path()), d / "target", "text");
    FAIL();
  } catch (const Failure& f) {
    EXPECT_TRUE(StartsWith(f.code(), "POSIX ")) << f.code();
  }
  int entries = 0;
  for (auto& e : fs::directory_iterator(d.path())) { (void)e; ++entries; }
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(fs::is_directory(d / "target/inner"));
}

TEST(Files, AWriteThatFailsHalfwayLeavesTheOldFile) {
  // The file size limit makes the write fail after its first blocks, as a
  // full disk would.
  testing::ScratchDir d;
  d.Write("file", "old text\n");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered; the hard one stays, so a process without privileges can raise
  // it again afterwards.
  small.rlim_cur = 64 * 1024;
  // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG instead.
  void (*old_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Kept until the limit and the handler are restored. It stays empty if nothing is raised, which
  // fails the comparison.
  std::string code;
  try {
    WriteFile(WriteScope(d.path()), d / "file", std::string(1024 * 1024, 'x'));
  } catch (const Failure& f) {
    code = f.code();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(code, "POSIX EFBIG {file too large}");
  EXPECT_EQ(d.Read("file"), "old text\n");
  int entries = 0;
  for (auto& e : fs::directory_iterator(d.path())) { (void)e; ++entries; }
  EXPECT_EQ(entries, 1);
}

// A real full disk: a tmpfs of 64 KiB, which only root may mount.
TEST(Files, AWriteToAFullDiskLeavesTheOldFile) {
  testing::ScratchDir d;
  std::string full = d / "full";
  fs::create_directories(full);
  // Declared after d and so destroyed before it, while the directory it is mounted on still
  // exists.
  testing::SmallTmpfs tmpfs(full, "64k");
  if (!tmpfs.error().empty()) GTEST_SKIP() << tmpfs.error();
  WriteScope scope(full);
  WriteFile(scope, full + "/file", "old text\n");
  try {
    WriteFile(scope, full + "/file", std::string(1024 * 1024, 'x'));
    ADD_FAILURE() << "a megabyte fitted in 64 KiB";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "POSIX ENOSPC {no space left on device}");
    EXPECT_EQ(f.message(), "error writing \"" + full + "/file\": no space left on device");
  }
  EXPECT_EQ(d.Read("full/file"), "old text\n");
  // The one entry is file itself: the partly written temporary file must be gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(full), fs::directory_iterator()), 1);
}

TEST(Files, CopyKeepsBytesAndPermissionsAndReplacesALink) {
  testing::ScratchDir d;
  // The CR LF must survive, as a copy does no line-end translation.
  d.Write("src", "a\r\nb");
  ::chmod((d / "src").c_str(), 0600);
  d.Write("other", "keep\n");
  fs::create_symlink(d / "other", d / "dst");
  CopyFile(WriteScope(d.path()), d / "src", d / "dst");
  EXPECT_FALSE(fs::is_symlink(d / "dst"));
  EXPECT_EQ(d.Read("dst"), "a\r\nb");
  EXPECT_EQ(d.Read("other"), "keep\n");
  struct stat st {};
  ASSERT_EQ(::stat((d / "dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A copy that cannot be made leaves what was there.
  fs::create_directories(d / "dir/sub");
  EXPECT_THROW(CopyFile(WriteScope(d.path()), d / "src", d / "dir"), Failure);
  EXPECT_TRUE(fs::exists(d / "dir/sub"));
  // and no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace wendle

namespace wendle {
namespace {

// Counts the names directly in dir, hidden ones included, without going into subdirectories.
int Entries(const std::string& dir) {
  return static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Where a write may land: the real path of the file, every link resolved,
// must stay under the scope's root.
TEST(WriteScope, RefusesWritesThatLeadOutOfTheRoot) {
  testing::ScratchDir d;
  d.Write("outside/secret", "keep\n");
  d.Write("root/in/file", "old\n");
  fs::create_directories(d / "root/sub");
  fs::create_symlink(d / "outside/secret", d / "root/escape");
  // A relative link is resolved from the directory holding it, so from root/sub this leads to
  // outside beside root.
  fs::create_symlink("../../outside", d / "root/sub/dirlink");
  fs::create_symlink("in/file", d / "root/inside");
  fs::create_symlink(d / "outside/none", d / "root/dangling");
  WriteScope scope(d / "root");
  struct Case {
    const char* path;
    const char* refused_real;  // nullptr: allowed
  } cases[] = {
      {"root/escape", "outside/secret"},
      {"root/sub/dirlink/new", "outside/new"},
      {"root/sub/../../outside/x", "outside/x"},
      {"root/inside", nullptr},
      {"root/fresh/dir/file", nullptr},
      // A dangling link is replaced where it is, not followed.
      {"root/dangling", nullptr},
  };
  for (const auto& c : cases) {
    std::string path = d / c.path;
    if (!c.refused_real) {
      EXPECT_NO_THROW(WriteFile(scope, path, "new\n")) << c.path;
      continue;
    }
    try {
      WriteFile(scope, path, "evil\n");
      ADD_FAILURE() << c.path;
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      // The real path is canonical but the root appears as it was given; the two differ when the
      // scratch directory itself lies below a symbolic link.
      EXPECT_EQ(f.message(), "Refusing to write \"" + path + "\": it leads to \"" + fs::canonical(d.path()).string() +
                                 "/" + c.refused_real + "\", outside \"" + (d / "root") + "\"");
    }
  }
  EXPECT_EQ(d.Read("outside/secret"), "keep\n");
  EXPECT_FALSE(fs::exists(d / "outside/new"));
  EXPECT_FALSE(fs::exists(d / "outside/x"));
  // The write to root/inside went through its link and changed this file.
  EXPECT_EQ(d.Read("root/in/file"), "new\n");
  EXPECT_FALSE(fs::is_symlink(d / "root/dangling"));
  EXPECT_FALSE(fs::exists(d / "outside/none"));
  EXPECT_THROW(CopyFile(scope, d / "root/in/file", d / "root/sub/dirlink/copy"), Failure);
  FileInfo held;
  ASSERT_EQ(RealDisk().Stat(d / "root/in/file", true, held), 0);
  const std::string text = "new\n";
  // The file itself is inside the root; only the backup's path leads out, through dirlink, and
  // that alone must refuse the edit.
  EXPECT_THROW(ReplaceKeepingBackup(scope, d / "root/in/file", held, false, "new\n", d / "root/sub/dirlink/copy", &text),
               Failure);
  EXPECT_EQ(Entries(d / "outside"), 1);
}

TEST(WriteFile, TemporaryNamesAreShortEvenForTheLongestNames) {
  testing::ScratchDir d;
  WriteScope scope(d.path());
  // With 250 bytes, the full name plus ".", ".tmp" and a pid would pass the usual limit of 255
  // bytes for a name.
  std::string name(250, 'n');
  WriteFile(scope, d / name, "one");
  WriteFile(scope, d / name, "two");
  EXPECT_EQ(d.Read(name), "two");
  // Two bytes for one character, so 16 whole characters fill the 32 bytes a temporary name may
  // take.
  std::string utf8 = "\xC3\xA9";
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += utf8;  // 200 bytes
  WriteFile(scope, d / wide, "x");
  EXPECT_EQ(Entries(d.path()), 2);
}

// Temporary files of killed runs go at the next write in their directory;
// the files of a live process, and files that only look like them, stay.
TEST(WriteFile, SweepsStaleTemporaryFiles) {
  testing::ScratchDir d;
  d.Write("page.html", "old");
  // Linux gives out no pid above 4194304, so this one cannot belong to a running process.
  d.Write(".page.html.tmp999999999", "stale");  // no such process
  d.Write(".page.html.tmp" + std::to_string(::getppid()), "live");
  d.Write(".page.html.tmp1x", "not ours");
  // Stale too, but its target "other" is not there, so it is left waiting for that file.
  d.Write(".other.tmp999999998", "nothing beside it");
  fs::create_directories(d / ".dir.tmp999999997");
  // A directory is swept once per scope, so the stale files must exist before the scope's first
  // write there.
  WriteScope scope(d.path());
  WriteFile(scope, d / "page.html", "new");
  // A set, because the order of a directory listing is not specified.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(d.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"page.html", ".page.html.tmp" + std::to_string(::getppid()),
                                         ".page.html.tmp1x", ".other.tmp999999998", ".dir.tmp999999997"}));
}

TEST(IsTempName, KnowsTheWritersPattern) {
  for (const char* yes : {".a.tmp1", ".page.html.tmp12345", "..x.tmp0"}) EXPECT_TRUE(IsTempName(yes)) << yes;
  // The pattern needs a leading dot, a name that is not empty before ".tmp", and then digits alone
  // up to the end.
  for (const char* no : {"a.tmp1", ".a.tmp", ".tmp1", ".a.tmp1x", ".a.tmpx1", ".a.txt"})
    EXPECT_FALSE(IsTempName(no)) << no;
}

}  // namespace
}  // namespace wendle
