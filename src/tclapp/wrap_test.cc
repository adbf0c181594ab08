#include "tclapp/wrap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "archive/zip_reader.h"
#include "memory_disk.h"
#include "support/failure.h"

namespace wendle::tclapp {
namespace {

using testing::MemoryDisk;
using Op = MemoryDisk::Op;

// An application and a repository in memory, the application's directory
// the current one.
void AddApp(MemoryDisk& disk) {
  disk.AddFile("/app/main.tcl", "source lib/a.tcl\n");
  disk.AddFile("/app/lib/a.tcl", "package require foo\n");
  disk.AddFile("/app/lib/sub/b.tcl", "puts b\n");
  disk.AddFile("/repo/foo/teapot.txt", "Package foo 1.0\n");
  disk.AddFile("/repo/foo/foo.tcl", "package provide foo 1.0\n");
  disk.AddFile("/out/old.kit", "old");
  disk.SetCurrentDir("/app");
}

const Words kArgs = {"main.tcl", "lib/*", "-archive", "/repo", "-pkgref", "foo 1.0", "-out", "/out/app.kit"};

// The files, the directories and the package all come from the disk it is
// given, and the kit is written there.
TEST(Wrap, ReadsAndWritesThroughItsDisk) {
  MemoryDisk disk;
  AddApp(disk);
  std::ostringstream out;
  Wrap(kArgs, disk, out);
  EXPECT_EQ(out.str(), "Wrapped 5 files into /out/app.kit\n");
  const std::string kit = disk.Read("/out/app.kit").value_or("");
  ZipReader zip = ZipReader::Parse(kit);
  Words names;
  for (const auto& m : zip.Members()) names.emplace_back(m.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Words{"lib/", "lib/a.tcl", "lib/foo1.0/", "lib/foo1.0/foo.tcl", "lib/foo1.0/teapot.txt",
                          "lib/sub/", "lib/sub/b.tcl", "main.tcl"}));
  for (const auto& m : zip.Members()) {
    if (m.name == "lib/sub/b.tcl") {
      EXPECT_EQ(zip.Extract(m), "puts b\n");
    }
  }
  EXPECT_EQ(disk.Mode("/out/app.kit"), 0755u);
}

// A wrapped directory that cannot be listed, or a wrapped file that cannot
// be examined or read (for root too), stops the wrapper with the line the
// user sees after "tclapp: ", and no kit is made, nor any temporary file
// left beside it.
TEST(Wrap, UnreadableFilesAndUnlistableDirectoriesAreNamed) {
  struct Case {
    std::string path;
    Op op;
    int err;
    std::string message;
  } cases[] = {
      {"lib/sub", Op::kList, EACCES, "couldn't read directory \"lib/sub/\": permission denied"},
      {"lib", Op::kList, EIO, "couldn't read directory \"lib/\": I/O error"},
      {".", Op::kList, EACCES, "couldn't read directory \"/app/\": permission denied"},
      {"lib/sub/b.tcl", Op::kStat, EACCES, "could not read \"lib/sub/b.tcl\": permission denied"},
      {"lib/a.tcl", Op::kOpen, EACCES, "couldn't open \"lib/a.tcl\": Permission denied"},
      {"lib/sub/b.tcl", Op::kRead, EIO, "error reading \"lib/sub/b.tcl\": Input/output error"},
      {"main.tcl", Op::kStat, EACCES, "couldn't open \"main.tcl\": permission denied"},
      {"/repo/foo/foo.tcl", Op::kOpen, EACCES, "couldn't open \"/repo/foo/foo.tcl\": Permission denied"},
      {"/repo/foo", Op::kList, EACCES, "couldn't read directory \"/repo/foo/\": permission denied"},
      // The search of a repository passes over what it cannot list.
      {"/repo", Op::kList, EACCES, "package \"foo 1.0\" is not in the repositories given with -archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    MemoryDisk disk;
  AddApp(disk);
    disk.Deny(c.path, c.op, c.err);
    Words args = kArgs;
    // The current directory is listed for a pattern in it.
    if (c.path == ".") args[1] = "*";
    std::ostringstream out;
    try {
      Wrap(args, disk, out);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), c.message);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(disk.Names("/out"), (Words{"old.kit"}));
  }
  MemoryDisk disk;
  AddApp(disk);
  std::ostringstream out;
  for (const char* main : {"none.tcl", "lib"}) {
    try {
      Wrap({main, "-out", "/out/app.kit"}, disk, out);
      ADD_FAILURE() << main;
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), std::string("no main script \"") + main + "\"");
    }
  }
}

}  // namespace
}  // namespace wendle::tclapp
