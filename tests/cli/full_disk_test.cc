// A real full disk under a whole run: a tmpfs of 64 KiB, which only root may
// mount.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// The replacement of a 40 KB file does not fit beside it: the run says which
// write failed and why, and leaves the file and its backup as they were.
TEST(FullDisk, AFailedRewriteSaysWhyAndLeavesTheFile) {
  Cli cli;
  std::string full = cli.home / "full";
  fs::create_directories(full);
  SmallTmpfs tmpfs(full, "64k");
  if (!tmpfs.error().empty()) GTEST_SKIP() << tmpfs.error();
  std::string text;
  while (text.size() < 40000) text += "Fred was here\n";
  cli.home.Write("full/f.tcl", text);
  cli.cwd = full;
  CliResult r = cli.Run({"replace", "Fred", "George", "f.tcl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "f.tcl\nError replacing in \"f.tcl\": error writing \"" + full + "/f.tcl\": no space left on device\n");
  EXPECT_EQ(cli.home.Read("full/f.tcl"), text);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(full)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f.tcl", "f.tcl~"}));
}

}  // namespace
}  // namespace wendle::testing
