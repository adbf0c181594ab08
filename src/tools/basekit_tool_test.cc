/*
 * Runs the basekit tool in process and compares what it prints, which client commands it starts
 * and what is left in the cache. A test first sets the stage, with a repository listing, cached
 * kits or a prepared answer of the client, and then calls Tool, which returns the output and the
 * failure as one string. The order of heading and error is therefore part of what is checked. One
 * test swaps the run's disk for one in memory, to make a removal fail on demand.
 */
#include "environment/basekit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"
#include "basekit_fixture.h"
#include "memory_disk.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// The fixture's base supplies the run, the repository listing, the cache helpers and the fake
// processes; this struct adds the call of the tool itself.
struct BasekitToolTest : BasekitFixture<TestRun> {
  wendle::Run& run() { return *t.run; }
  // Runs the tool in process; a failure's message is appended to the output.
  std::string Tool(const Words& args) {
    // Emptied first, so that a test with several calls sees the output of the latest one alone.
    t.out.str("");
    try {
      UseTool(run(), "basekit", args);
    } catch (const Failure& f) {
      t.out << "[" << f.code() << "] " << f.message() << "\n";
    }
    return t.out.str();
  }
};

TEST_F(BasekitToolTest, ToolListsSortedWithRepeatedValuesBlank) {
  // This kit is missing from the listing below, so its row can come from the cache alone and must
  // show "local" as its source.
  Cache("application-base-tcl-thread-8.6.1.1-linux-glibc2.3-ix86");
  listing = ("entity,name,version,platform\n"
              "application,base-tcl-thread,8.6.1.1,win32-ix86\n"
              "application,base-tk-thread,8.6.1.1,linux-glibc2.3-ix86\n"
              "application,base-tk-thread,8.6.0.0,win32-ix86\n"
              "application,base-tcl,8.6.1.1,linux-glibc2.3-ix86\n"
              "application,base-tcl-thread,8.6.0.0,win32-ix86\n"
              "application,base-tcl-thread,8.5.0.0,win32-ix86\n");
  const std::string expected =
      "Finding basekits at repository.example.org...\n"
      "\n"
      "Platforms for which cross-platform builds can be done:\n"
      "\n"
      "platform             version  name             tcltk  source\n"
      "-------------------  -------  ---------------  -----  ------\n"
      "linux-glibc2.3-ix86  8.6.1.1  base-tcl         tcl    web   \n"
      "                              base-tcl-thread  tcl    local \n"
      "                              base-tk-thread   tk     web   \n"
      "win32-ix86                    base-tcl-thread  tcl    web   \n"
      "                     8.6.0.0  base-tcl-thread  tcl    web   \n"
      "                              base-tk-thread   tk     web   \n";
  EXPECT_EQ(Tool({}), expected);
  EXPECT_EQ(Tool({"list"}), expected);
  EXPECT_EQ(Tool({"list", "-source", "local"}),
            "Finding basekits at repository.example.org...\n\n"
            "Platforms for which cross-platform builds can be done:\n\n"
            "platform             version  name             tcltk  source\n"
            "-------------------  -------  ---------------  -----  ------\n"
            "linux-glibc2.3-ix86  8.6.1.1  base-tcl-thread  tcl    local \n");
  // A table without rows prints no column headers, just one more newline.
  EXPECT_EQ(Tool({"list", "-source", "none"}),
            "Finding basekits at repository.example.org...\n\n"
            "Platforms for which cross-platform builds can be done:\n\n\n");
  EXPECT_EQ(Tool({"list", "-local"}),
            "Finding basekits at repository.example.org...\n\n[FATAL] Unknown option: \"-local\"\n");
}

TEST_F(BasekitToolTest, ToolGetsEveryMatchingRepositoryBasekit) {
  processes.Clear();
  EXPECT_EQ(Tool({"get", "base-tk*", "8.6.*", "win32-*"}),
            "Locating basekits:\n"
            "   Name:     base-tk*\n"
            "   Version:  8.6.*\n"
            "   Platform: win32-*\n"
            "\n"
            "Retrieving basekit base-tk-thread 8.6.0.0 win32-ix86 from teapot\n");
  Words log = Split(Log(), '\n');
  // An assertion that ends the test, because log[4] below would lie outside a shorter log.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4], "teacup [get] [--is] [application] [--output] [" + run().env.AppData({"basekits"}) +
                        "] [base-tk-thread] [8.6.0.0] [win32-ix86]");

  // 8.5 kits do not belong to an 8.6 shell.
  std::string none = Tool({"get", "*", "8.5*", "*"});
  EXPECT_NE(none.find("[FATAL] Wendle found no basekits that match the criteria.\n"), std::string::npos) << none;

  // The client exits with status 0 here and only writes to its error stream. That must count as a
  // failure too, as it does with Tcl's exec.
  processes.On({"teacup", "get"}, FakeProcesses::Exited(0, "", "network down\n"));
  std::string failed = Tool({"get", "base-tcl", "*", "*"});
  EXPECT_NE(failed.find("[FATAL] Could not retrieve basekit:\n=> network down\n"), std::string::npos) << failed;
}

TEST_F(BasekitToolTest, ToolRemovesMatchingCachedBasekitsOnly) {
  Cache("application-base-tcl-thread-8.6.1.1-linux-glibc2.3-ix86");
  Cache("application-base-tk-thread-8.6.1.1-linux-glibc2.3-ix86");
  Cache("application-base-tk-thread-8.6.1.1-win32-ix86.exe");
  std::string none = Tool({"remove", "base-tk*", "8.6.0*", "*"});
  EXPECT_EQ(none,
            "Removing basekits:\n   Name:     base-tk*\n   Version:  8.6.0*\n   Platform: *\n\n"
            "[FATAL] Wendle found no basekits that match the criteria.\n");
  // Each of the two kits that must stay fails one pattern: the Tcl kit the name, the win32 kit the
  // platform.
  std::string removed = Tool({"remove", "base-tk*", "*", "linux-*"});
  EXPECT_NE(removed.find("\nRemoving basekit: application-base-tk-thread-8.6.1.1-linux-glibc2.3-ix86\n"),
            std::string::npos)
      << removed;
  EXPECT_FALSE(Cached("application-base-tk-thread-8.6.1.1-linux-glibc2.3-ix86"));
  EXPECT_TRUE(Cached("application-base-tcl-thread-8.6.1.1-linux-glibc2.3-ix86"));
  EXPECT_TRUE(Cached("application-base-tk-thread-8.6.1.1-win32-ix86.exe"));
  EXPECT_EQ(Log(), "");  // the cache alone: no client run

}

// The cache is changed on the run's disk: a kit that cannot be removed is
// named with the reason, for root too.
TEST_F(BasekitToolTest, ToolNamesAKitItCannotRemove) {
  MemoryDisk disk;
  run().disk = &disk;
  // Moves the cache to a path that exists on the memory disk alone; the kit below has to lie under
  // it to be found.
  run().environ["WENDLE_APP_DATA"] = "/m/appdata";
  const std::string kit = "/m/appdata/basekits/application-base-tcl-8.6.1.1-linux-glibc2.3-ix86";
  disk.AddFile(kit, "kit");
  // Makes the next removal fail with EACCES without relying on file permissions, which would not
  // stop root.
  disk.FailNext(MemoryDisk::Op::kRemove, EACCES);
  EXPECT_EQ(Tool({"remove", "base-tcl", "*", "*"}),
            "Removing basekits:\n   Name:     base-tcl\n   Version:  *\n   Platform: *\n\n"
            "Removing basekit: application-base-tcl-8.6.1.1-linux-glibc2.3-ix86\n"
            "[FATAL] Could not remove basekit application-base-tcl-8.6.1.1-linux-glibc2.3-ix86\n=> error deleting \"" +
                kit + "\": permission denied\n");
  EXPECT_EQ(disk.Read(kit), "kit");
}

TEST_F(BasekitToolTest, ToolArgumentErrors) {
  struct Case {
    Words args;
    std::string out;
  };
  // Bad arguments are refused before the "Locating" or "Removing" heading is printed, so the
  // failure is the entire output.
  for (const Case& c : std::vector<Case>{
           {{"get", "a", "b"}, "[FATAL] Usage: wendle basekit get name version platform\n"},
           {{"remove", "a", "b", "c", "d"}, "[FATAL] Usage: wendle basekit remove name version platform\n"},
           {{"fetch"}, "[FATAL] Unknown subcommand: \"fetch\"\n"},
       }) {
    EXPECT_EQ(Tool(c.args), c.out);
  }
}

}  // namespace
}  // namespace wendle::testing
