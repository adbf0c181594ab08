#include "environment/config.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "memory_disk.h"
#include "support/failure.h"
#include "testutil.h"

namespace wendle::testing {
namespace {

using Op = MemoryDisk::Op;

// The configuration is read and saved through the run's disk: a file held in
// memory loads, and one that cannot be read or examined (for root too) stops
// the run with one line naming it, unless it lies where we may not look.
TEST(Config, TheFileIsReadThroughTheRunsDisk) {
  const std::string file = "/m/appdata/wendle.config";
  const std::string error = "Error in the configuration file \"" + file + "\": couldn't read file \"" + file + "\": ";
  struct Case {
    std::string text;  // "" for a directory at the file's place
    std::vector<std::pair<Op, int>> denied;
    std::string tclsh;  // the value loaded, or the failure's message
  } cases[] = {
      {"parm helper.tclsh /plain\n", {}, "/plain"},
      {"parm helper.tclsh [::tcl::mathop::+ 1 2]\n", {}, "3"},
      {"", {}, ""},
      // What cannot even be examined is read, so that the reason is told.
      {"parm helper.tclsh /plain\n", {{Op::kStat, EIO}}, "/plain"},
      // A directory on the way that we may not search is another user's.
      {"parm helper.tclsh /plain\n", {{Op::kStat, EACCES}, {Op::kOpen, EACCES}}, ""},
      {"parm helper.tclsh /plain\n", {{Op::kStat, EIO}, {Op::kOpen, EIO}}, error + "I/O error"},
      {"parm helper.tclsh /plain\n", {{Op::kOpen, EACCES}}, error + "permission denied"},
      {"parm helper.tclsh [::tcl::mathop::+ 1 2]\n", {{Op::kRead, EIO}}, error + "I/O error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + c.tclsh);
    TestContext t;
    MemoryDisk disk;
    if (c.text.empty()) disk.MakeDirs(file);
    else disk.AddFile(file, c.text);
    for (const auto& [op, err] : c.denied) disk.Deny(file, op, err);
    t.ctx.disk = &disk;
    t.ctx.environ["WENDLE_APP_DATA"] = "/m/appdata";
    Config config(t.ctx);
    try {
      config.Init();
      EXPECT_EQ(config.Get("helper.tclsh"), c.tclsh);
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      EXPECT_EQ(f.message(), c.tclsh);
    }
  }
}

TEST(Config, MissingFileGivesDefaultsAndASaveWritesTheDisk) {
  TestContext t;
  MemoryDisk disk;
  disk.MakeDirs("/m/appdata");
  t.ctx.disk = &disk;
  t.ctx.environ["WENDLE_APP_DATA"] = "/m/appdata";
  Config config(t.ctx);
  config.Init();
  EXPECT_EQ(config.Get("helper.tclsh"), "");
  config.Set("helper.tclsh", "/opt/tclsh");
  config.Save();
  std::string saved = disk.Read("/m/appdata/wendle.config").value_or("");
  EXPECT_NE(saved.find("\nparm helper.tclsh       /opt/tclsh\n"), std::string::npos) << saved;
  config.Set("helper.tclsh", "");
  config.Reload();
  EXPECT_EQ(config.Get("helper.tclsh"), "/opt/tclsh");
}

}  // namespace
}  // namespace wendle::testing
