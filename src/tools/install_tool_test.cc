// The install tool on a disk held in memory.
#include <gtest/gtest.h>

#include <cerrno>

#include "memory_disk.h"
#include "support/failure.h"
#include "tools/run.h"
#include "tools/tool.h"
#include "testutil.h"

namespace wendle::testing {
namespace {

// The executable is examined and read, and ~/bin made and written, on the
// run's disk: the copy keeps the executable's bits, and an executable that
// cannot be examined or read, or a ~/bin that cannot be made (for root too),
// stops the installation with one line naming it, leaving what was
// installed before as it was, with no temporary file beside it.
TEST(InstallTool, AppCopiedThroughTheRunsDisk) {
  using Op = MemoryDisk::Op;
  const std::string project = "project p 1.0 \"Install\"\napp foo\n";
  const std::string exe = "/m/p/bin/foo-1.0.kit";
  struct Case {
    Op op;
    int err;
    std::string message;  // "" for an installed app
  } cases[] = {
      {Op::kStat, 0, ""},
      {Op::kStat, EIO, "could not read \"" + exe + "\": I/O error"},
      {Op::kStat, ENOENT, "Cannot finish installation:\n--> Executable 'foo-1.0.kit' has not been built."},
      {Op::kOpen, EACCES, "couldn't open \"" + exe + "\": permission denied"},
      {Op::kRead, EIO, "error reading \"" + exe + "\": I/O error"},
      {Op::kMakeDirs, ENOSPC, "can't create directory \"/m/home/bin\": no space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TestRun t;
    MemoryDisk disk;
    disk.AddFile(exe, "#!/bin/sh\nkit\n", 0751);
    if (c.op != Op::kMakeDirs) disk.AddFile("/m/home/bin/foo", "older\n", 0755);
    LoadOnDisk(*t.run, t.run->project, disk, "/m/p", project);
    t.run->environ["HOME"] = "/m/home";
    if (c.op == Op::kMakeDirs) disk.FailNext(c.op, c.err);
    else if (c.err) disk.Deny(exe, c.op, c.err);
    try {
      FindTool("install")->execute(*t.run, {"app"});
      EXPECT_EQ(c.message, "");
      EXPECT_EQ(disk.Read("/m/home/bin/foo"), "#!/bin/sh\nkit\n");
      EXPECT_EQ(disk.Mode("/m/home/bin/foo"), 0751u);
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      EXPECT_EQ(f.message(), c.message);
      if (c.op != Op::kMakeDirs) {
        EXPECT_EQ(disk.Read("/m/home/bin/foo"), "older\n");
      }
    }
    EXPECT_EQ(disk.Names("/m/home/bin"), (c.op == Op::kMakeDirs ? Words{} : Words{"foo"}));
  }
}

// Without a HOME there is no ~/bin: the installation stops with Tcl's one
// line for a "~" it cannot expand, rather than writing to /bin.
TEST(InstallTool, NoHomeNoInstall) {
  TestRun t;
  MemoryDisk disk;
  disk.AddFile("/m/p/bin/foo-1.0.kit", "kit\n", 0755);
  LoadOnDisk(*t.run, t.run->project, disk, "/m/p", "project p 1.0 \"Install\"\napp foo\n");
  t.run->environ.erase("HOME");
  try {
    FindTool("install")->execute(*t.run, {"app"});
    ADD_FAILURE() << "installed without a HOME";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "TCL VALUE PATH HOMELESS");
    EXPECT_EQ(f.message(), "couldn't find HOME environment variable to expand path");
  }
  EXPECT_TRUE(disk.Names("/bin").empty());
}

}  // namespace
}  // namespace wendle::testing
