#include "environment/teapot.h"

#include <gtest/gtest.h>

#include "memory_disk.h"
#include "testutil.h"

namespace wendle::testing {
namespace {

// Whether the default repository is there and writable is asked of the run's
// disk, so a repository that the user may not write is tested as root too.
TEST(Teapot, ExistsAndWritableAskTheRunsDisk) {
  FakeProcesses processes;
  processes.On({"teacup", "default"}, FakeProcesses::Exited(0, "/m/teapot\n"));
  TestEnvironment t(processes);
  MemoryDisk disk;
  t.ctx.disk = &disk;
  t.config.Set("helper.teacup", "/opt/tcl/bin/teacup");
  Teapot teapot(t.ctx, t.env, t.teacup);
  EXPECT_FALSE(teapot.Exists());
  EXPECT_FALSE(teapot.Writable());
  disk.MakeDirs("/m/teapot");
  EXPECT_TRUE(teapot.Exists());
  EXPECT_TRUE(teapot.Writable());
  disk.Deny("/m/teapot", MemoryDisk::Op::kAccess);
  EXPECT_TRUE(teapot.Exists());
  EXPECT_FALSE(teapot.Writable());
}

}  // namespace
}  // namespace wendle::testing
