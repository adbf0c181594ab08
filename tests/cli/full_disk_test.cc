// A real full disk under a whole run: a tmpfs of 64 KiB, which only root may
// mount.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/util.h"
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

// A write that finds the disk full says so, naming the file, in one line.
TEST(FullDisk, AWriteThatDoesNotFitSaysTheDiskIsFull) {
  Cli cli;
  cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\n");
  std::string full = cli.home / "appdata";
  fs::create_directories(full);
  SmallTmpfs tmpfs(full, "64k");
  if (!tmpfs.error().empty()) GTEST_SKIP() << tmpfs.error();
  {
    std::ofstream filler(full + "/filler");  // as much as fits
    filler << std::string(128 * 1024, 'x');
  }
  cli.cwd = cli.home / "proj";
  CliResult r = cli.Run({"config", "set", "helper.tclsh", std::string(8000, 't')});
  EXPECT_EQ(r.status, 1);
  // (The Tcl shell's version cannot be asked either: its query script does
  // not fit; that is a warning before.)
  Words lines = Split(r.out, '\n');
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[lines.size() - 2],
            "The disk is full: error writing \"" + full + "/wendle.config\": no space left on device");
}

}  // namespace
}  // namespace wendle::testing
