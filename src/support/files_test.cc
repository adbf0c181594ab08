#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/failure.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

TEST(Files, ReadTranslatesLineEnds) {
  testing::ScratchDir d;
  d.Write("f", "a\r\nb\rc\n");
  EXPECT_EQ(ReadFile(d / "f"), "a\nb\nc\n");
}

TEST(Files, ReadOfMissingFileIsAPosixFailure) {
  testing::ScratchDir d;
  try {
    ReadFile(d / "nope");
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "POSIX ENOENT {no such file or directory}");
    EXPECT_EQ(f.message(), "couldn't open \"" + (d / "nope") + "\": no such file or directory");
  }
}

TEST(Files, WriteCreatesDirectoriesAndLeavesUnchangedFilesAlone) {
  testing::ScratchDir d;
  std::string path = d / "a/b/c.txt";
  WriteFile(path, "x\n");
  EXPECT_EQ(d.Read("a/b/c.txt"), "x\n");
  auto old = fs::last_write_time(path) - std::chrono::hours(1);
  fs::last_write_time(path, old);
  WriteFile(path, "x\n");
  EXPECT_EQ(fs::last_write_time(path), old);
  // Only line ends differ: still the same text.
  d.Write("crlf", "a\r\nb\r\n");
  fs::last_write_time(d / "crlf", old);
  WriteFile(d / "crlf", "a\nb\n");
  EXPECT_EQ(fs::last_write_time(d / "crlf"), old);
  WriteFile(path, "y");
  EXPECT_EQ(d.Read("a/b/c.txt"), "y");
}

TEST(Files, WriteKeepsModeAndWritesThroughLinks) {
  testing::ScratchDir d;
  d.Write("script", "old");
  ::chmod((d / "script").c_str(), 0751);
  fs::create_symlink(d / "script", d / "link");
  WriteFile(d / "link", "new");
  EXPECT_TRUE(fs::is_symlink(d / "link"));
  EXPECT_EQ(d.Read("script"), "new");
  struct stat st {};
  ::stat((d / "script").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // No temporary files are left behind.
  int entries = 0;
  for (auto& e : fs::directory_iterator(d.path())) { (void)e; ++entries; }
  EXPECT_EQ(entries, 2);
}

TEST(Files, FailedWriteRaisesAndLeavesNoTemporaryFile) {
  testing::ScratchDir d;
  fs::create_directories(d / "target/inner");
  try {
    WriteFile(d / "target", "text");
    FAIL();
  } catch (const Failure& f) {
    EXPECT_TRUE(StartsWith(f.code(), "POSIX ")) << f.code();
  }
  int entries = 0;
  for (auto& e : fs::directory_iterator(d.path())) { (void)e; ++entries; }
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(fs::is_directory(d / "target/inner"));
}

TEST(Files, CopyKeepsBytesAndPermissionsAndReplacesALink) {
  testing::ScratchDir d;
  d.Write("src", "a\r\nb");
  ::chmod((d / "src").c_str(), 0600);
  d.Write("other", "keep\n");
  fs::create_symlink(d / "other", d / "dst");
  CopyFile(d / "src", d / "dst");
  EXPECT_FALSE(fs::is_symlink(d / "dst"));
  EXPECT_EQ(d.Read("dst"), "a\r\nb");
  EXPECT_EQ(d.Read("other"), "keep\n");
  struct stat st {};
  ASSERT_EQ(::stat((d / "dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A copy that cannot be made leaves what was there.
  fs::create_directories(d / "dir/sub");
  EXPECT_THROW(CopyFile(d / "src", d / "dir"), Failure);
  EXPECT_TRUE(fs::exists(d / "dir/sub"));
  // and no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace wendle
