/*
 * Checks the platform helpers with flavor, environment and working directory passed in as
 * arguments, so that one machine can try the rules of several systems. The path tests use real
 * files and links in a scratch directory, and the user name fallback is compared with the
 * machine's own password database.
 */
#include "support/os.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

TEST(Os, FlavorsAndNames) {
  EXPECT_EQ(os::FlavorOf("Darwin"), os::Flavor::kOsx);
  EXPECT_EQ(os::FlavorOf("Windows NT"), os::Flavor::kWindows);
  EXPECT_EQ(os::FlavorOf("FreeBSD"), os::Flavor::kLinux);
  EXPECT_EQ(os::ExeFile("teacup", os::Flavor::kWindows), "teacup.exe");
  EXPECT_EQ(os::ExeFile("teacup", os::Flavor::kOsx), "teacup");
  EXPECT_EQ(os::DisplayName(os::Flavor::kOsx), "Mac OSX");
}

TEST(Os, UserNameTakesFirstNonEmpty) {
  EXPECT_EQ(os::UserName({{"USER", ""}, {"LOGNAME", "lg"}}), "lg");
  EXPECT_EQ(os::UserName({{"USERNAME", "un"}, {"LOGNAME", "lg"}}), "un");
  struct passwd* pw = getpwuid(getuid());
  EXPECT_EQ(os::UserName({{"USER", ""}}), pw ? pw->pw_name : "");
}

TEST(Os, PathFindUsesEmptyElementsAsCwdAndIgnoresExecuteBit) {
  testing::ScratchDir d;
  d.Write("cwd/tclsh", "");
  d.Write("bin2/tclsh", "");
  // nobin does not exist, and the empty element after it stands for cwd, which therefore wins over
  // bin2.
  EXPECT_EQ(os::PathFind("tclsh", {{"PATH", d / "nobin::" + d / "bin2"}}, d / "cwd"), d / "cwd/tclsh");
  EXPECT_EQ(os::PathFind("tclsh", {{"PATH", d / "bin2"}}, d / "cwd"), d / "bin2/tclsh");
  // An empty PATH means no search at all, not a single empty element, although cwd holds a tclsh.
  EXPECT_EQ(os::PathFind("tclsh", {{"PATH", ""}}, d / "cwd"), "");
  EXPECT_EQ(os::PathFind("tclsh", {}, d / "cwd"), "");
  fs::create_directories(d / "bin3/tclsh");  // a directory does not count
  EXPECT_EQ(os::PathFind("tclsh", {{"PATH", d / "bin3"}}, d / "cwd"), "");
}

TEST(Os, PathEqualFollowsOneLinkStep) {
  testing::ScratchDir d;
  d.Write("file", "");
  fs::create_symlink(d / "file", d / "link1");
  fs::create_symlink(d / "link1", d / "link2");
  fs::create_symlink("file", d / "rel");
  EXPECT_TRUE(os::PathEqual(d / "link1", d / "file"));
  EXPECT_TRUE(os::PathEqual(d / "rel", d / "file"));
  // One step takes link2 to link1 and leaves file as it is, so the two differ even though the
  // chain ends at file.
  EXPECT_FALSE(os::PathEqual(d / "link2", d / "file"));
  EXPECT_TRUE(os::PathEqual("x", "x"));
}

TEST(Os, SetExecutableAddsOwnerBit) {
  testing::ScratchDir d;
  d.Write("f", "");
  // Starts from 0440; the call must add 0100 and nothing else, giving 0540.
  fs::permissions(d / "f", fs::perms::owner_read | fs::perms::group_read);
  os::SetExecutable(d / "f", os::Flavor::kLinux);
  EXPECT_EQ(fs::status(d / "f").permissions(),
            fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);
}

}  // namespace
}  // namespace wendle
