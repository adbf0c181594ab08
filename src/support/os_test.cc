/*
 * Checks the operating system helpers with the flavor, environment and disk passed in, so that
 * results rarely depend on the host. PATH lookups run in a scratch directory, link comparisons run
 * on the real disk and on a MemoryDisk holding the same tree, and permission changes run in
 * memory, where failures can be injected.
 */
#include "support/os.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "memory_disk.h"
#include "support/failure.h"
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
  // The expected name comes from the same password entry, so the test holds for whichever user
  // runs it, and for one without an entry.
  struct passwd* pw = getpwuid(getuid());
  EXPECT_EQ(os::UserName({{"USER", ""}}), pw ? pw->pw_name : "");
}

TEST(Os, PathFindUsesEmptyElementsAsCwdAndIgnoresExecuteBit) {
  testing::ScratchDir d;
  d.Write("cwd/tclsh", "");
  d.Write("bin2/tclsh", "");
  // The first element does not exist and the empty one between the colons means cwd, so cwd/tclsh
  // wins before bin2 is reached.
  EXPECT_EQ(os::PathFind("tclsh", {{"PATH", d / "nobin::" + d / "bin2"}}, d / "cwd"), d / "cwd/tclsh");
  EXPECT_EQ(os::PathFind("tclsh", {{"PATH", d / "bin2"}}, d / "cwd"), d / "bin2/tclsh");
  // A PATH that is empty as a whole is not one empty element: cwd holds a tclsh, yet nothing is
  // found.
  EXPECT_EQ(os::PathFind("tclsh", {{"PATH", ""}}, d / "cwd"), "");
  EXPECT_EQ(os::PathFind("tclsh", {}, d / "cwd"), "");
  fs::create_directories(d / "bin3/tclsh");  // a directory does not count
  EXPECT_EQ(os::PathFind("tclsh", {{"PATH", d / "bin3"}}, d / "cwd"), "");
}

// The same tree on the real disk and in memory gives the same answers.
TEST(Os, PathEqualFollowsOneLinkStep) {
  testing::ScratchDir d;
  testing::MemoryDisk memory;
  d.Write("file", "");
  memory.AddFile(d / "file", "");
  for (auto [link, target] : {std::pair<std::string, std::string>{"link1", d / "file"},
                              {"link2", d / "link1"}, {"rel", "file"}, {"dangling", "nowhere"}}) {
    fs::create_symlink(target, d / link);
    memory.AddLink(d / link, target);
  }
  for (const Disk* disk : {static_cast<const Disk*>(&RealDisk()), static_cast<const Disk*>(&memory)}) {
    EXPECT_TRUE(os::PathEqual(d / "link1", d / "file", *disk));
    EXPECT_TRUE(os::PathEqual(d / "rel", d / "file", *disk));
    // One step takes link2 to link1 while file stays itself, so the two differ although both end
    // at the same file.
    EXPECT_FALSE(os::PathEqual(d / "link2", d / "file", *disk));
    EXPECT_FALSE(os::PathEqual(d / "dangling", d / "nowhere", *disk));  // stands for itself
    EXPECT_TRUE(os::PathEqual("x", "x", *disk));
  }
  // A link that cannot be read stands for itself too.
  memory.Deny(d / "link1", testing::MemoryDisk::Op::kReadLink, EIO);
  EXPECT_FALSE(os::PathEqual(d / "link1", d / "file", memory));
}

TEST(Os, SetExecutableAddsOwnerBitOrSaysWhyNot) {
  using Op = testing::MemoryDisk::Op;
  testing::MemoryDisk disk;
  disk.AddFile("/p/bin/app.tcl", "", 0440);
  os::SetExecutable("/p/bin/app.tcl", disk, os::Flavor::kWindows);
  EXPECT_EQ(disk.Mode("/p/bin/app.tcl"), 0440u);
  os::SetExecutable("/p/bin/app.tcl", disk, os::Flavor::kLinux);
  EXPECT_EQ(disk.Mode("/p/bin/app.tcl"), 0540u);
  // Stat fails in the first round, before any mode is set, and SetMode in the second; both must
  // give the same message.
  for (Op op : {Op::kStat, Op::kSetMode}) {
    disk.FailNext(op, EIO);
    try {
      os::SetExecutable("/p/bin/app.tcl", disk, os::Flavor::kLinux);
      ADD_FAILURE();
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      EXPECT_EQ(f.message(), "could not set permissions for file \"/p/bin/app.tcl\": I/O error");
    }
  }
}

}  // namespace
}  // namespace wendle
