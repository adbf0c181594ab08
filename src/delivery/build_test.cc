// The build's reads of a project's sources, on a disk held in memory.
#include "delivery/build.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "memory_disk.h"
#include "support/failure.h"
#include "testutil.h"

namespace wendle::testing {
namespace {

// The sources that the build's warnings read are listed, examined and read
// on the run's disk: a directory that cannot be listed and a source whose
// type cannot be told or that cannot be read (for root too) stop the build
// with one line naming them.  A link to a directory is not followed, and
// only *.tcl files are read.
TEST(BuildSources, UnreadableSourcesAreNamed) {
  using Op = MemoryDisk::Op;
  const std::string project = "project p 1.0 \"Sources\"\nprovide lib1\n";
  const std::string lib = "/m/p/lib/lib1";
  struct Case {
    std::string path;
    Op op;
    int err;
    std::string message;  // "" for the warnings
  } cases[] = {
      {"", Op::kList, 0, ""},
      {lib + "/sub", Op::kList, EACCES, "couldn't read directory \"" + lib + "/sub/\": permission denied"},
      {lib + "/sub/b.tcl", Op::kStat, EIO, "could not read \"" + lib + "/sub/b.tcl\": I/O error"},
      {lib + "/a.tcl", Op::kOpen, EACCES, "couldn't open \"" + lib + "/a.tcl\": permission denied"},
      {lib + "/sub/b.tcl", Op::kRead, EIO, "error reading \"" + lib + "/sub/b.tcl\": I/O error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FakeProcesses processes;
    TestDelivery t(processes);
    MemoryDisk disk;
    disk.AddFile(lib + "/a.tcl", "package provide lib1 2.0\n");
    disk.AddFile(lib + "/sub/b.tcl", "package require lib1 1.0\n\npackage provide lib1 1.5\n");
    disk.AddFile(lib + "/sub/notes.txt", "package provide lib1 3.0\n");
    disk.AddFile("/m/other/c.tcl", "package provide lib1 4.0\n");
    disk.AddLink(lib + "/elsewhere", "/m/other");
    LoadOnDisk(t.ctx, t.project, disk, "/m/p", project);
    if (c.err) disk.Deny(c.path, c.op, c.err);
    try {
      EXPECT_EQ(build::VersionWarnings(t.delivery(), "lib1"),
                (Words{"Warning: " + lib + "/a.tcl:1 declares package lib1 2.0, but project.wendle gives it version 1.0",
                       "Warning: " + lib + "/sub/b.tcl:3 declares package lib1 1.5, but project.wendle gives it version 1.0"}));
      EXPECT_EQ(c.message, "");
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      EXPECT_EQ(f.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace wendle::testing
