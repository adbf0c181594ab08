#include "frontend/entry.h"

#include <gtest/gtest.h>

#include "memory_disk.h"
#include "support/failure.h"
#include "testutil.h"
#include "tools/run.h"

namespace wendle {
namespace {

// The first word names a script where the run's disk holds a regular file
// by that name (a script needs a project tree, so outside one that is the
// failure); a directory by that name, or a file that cannot be examined, is
// no script, and the word is then taken for a subcommand.
TEST(Entry, AScriptIsARegularFileOnTheRunsDisk) {
  const std::string outside =
      "This tool can only be used in a project tree.\nSee \"wendle help\" for more information.";
  struct Case {
    const char* word;
    bool denied;
    std::string message;
  } cases[] = {
      {"hello.tcl", false, outside},
      {"/m/w/hello.tcl", false, outside},
      {"hello.tcl", true, "Unknown subcommand: \"hello.tcl\"\nSee 'wendle help' for a list of commands."},
      {"lib", false, "Unknown subcommand: \"lib\"\nSee 'wendle help' for a list of commands."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    testing::TestRun t;
    testing::MemoryDisk disk;
    disk.AddFile("/m/w/hello.tcl", "puts hi\n");
    disk.AddFile("/m/w/lib/a.tcl", "");
    if (c.denied) disk.Deny("/m/w/hello.tcl", testing::MemoryDisk::Op::kStat);
    disk.SetCurrentDir("/m/w");
    t.run->disk = &disk;
    t.run->cwd = "/m/w";
    try {
      Main(*t.run, {c.word, "arg"});
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace wendle
