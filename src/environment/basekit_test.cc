#include "environment/basekit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <filesystem>

#include "memory_disk.h"
#include "support/failure.h"
#include "basekit_fixture.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

using BasekitTest = BasekitFixture<TestEnvironment>;

TEST_F(BasekitTest, ParsesCanonicalFileNames) {
  struct Case {
    std::string file;
    bool ok;
    std::string name, tcltk, version, platform;
  };
  // Each rejected name breaks one rule: wish is neither tcl nor tk, the next has no platform after
  // its version, and the last lacks the application prefix. With .exe.exe just one suffix is taken
  // off, so the other stays in the platform.
  for (const Case& c : std::vector<Case>{
           {"application-base-tk-thread-8.6.1.1-linux-glibc2.3-ix86", true, "base-tk-thread", "tk", "8.6.1.1",
            "linux-glibc2.3-ix86"},
           {"application-base-tcl-8.6.0.0-win32-ix86.exe", true, "base-tcl", "tcl", "8.6.0.0", "win32-ix86"},
           {"application-base-tcl-8.6.0.0-win32-ix86.exe.exe", true, "base-tcl", "tcl", "8.6.0.0", "win32-ix86.exe"},
           {"application-base-tcl-thread-8.6-macosx-universal", true, "base-tcl-thread", "tcl", "8.6",
            "macosx-universal"},
           {"application-base-wish-8.6.1-linux", false, "", "", "", ""},
           {"application-base-tcl-8.6.1", false, "", "", "", ""},
           {"base-tcl-8.6.1-linux", false, "", "", "", ""},
       }) {
    Basekit::Parsed p = t.basekit.ParseName(c.file);
    EXPECT_EQ(p.ok, c.ok) << c.file;
    // Joining the four fields also checks that a rejected name leaves them all empty, which gives
    // "|||".
    EXPECT_EQ(p.name + "|" + p.tcltk + "|" + p.version + "|" + p.platform,
              c.name + "|" + c.tcltk + "|" + c.version + "|" + c.platform)
        << c.file;
  }
}

TEST_F(BasekitTest, TableJoinsCacheAndRepositoryByAppname) {
  Cache("application-base-tcl-thread-8.6.1.1-linux-glibc2.3-ix86");
  Cache("application-base-tk-thread-8.6.0.0-win32-ix86.exe");
  Cache("application-base-tcl-8.5.9.0-linux-glibc2.3-ix86");  // another Tcl version
  Cache("application-weird-8.6.1");

  Table all = t.basekit.GetTable("8.6.13");
  // The cache's records (in directory order) come first; a Windows kit cached
  // with ".exe" is not the repository's record composed without it, and the
  // cached Linux kit stands for the repository's one.
  ASSERT_EQ(all.size(), 7u) << Summary(all);
  Words local = {all[0].Get("appname") + ":" + all[0].Get("source"), all[1].Get("appname") + ":" + all[1].Get("source")};
  // Tcl's glob promises no order, so the two cached names are sorted before they are compared.
  std::sort(local.begin(), local.end());
  EXPECT_EQ(local, (Words{"application-base-tcl-thread-8.6.1.1-linux-glibc2.3-ix86:local",
                          "application-base-tk-thread-8.6.0.0-win32-ix86.exe:local"}));
  EXPECT_EQ(Summary(Table(all.begin() + 2, all.end())),
            "application-base-tk-thread-8.6.1.1-linux-glibc2.3-ix86:web\n"
            "application-base-tcl-8.6.1.1-linux-glibc2.3-ix86:web\n"
            "application-base-tcl-thread-8.6.1.1-win32-ix86:web\n"
            "application-base-tcl-thread-8.6.0.0-win32-ix86:web\n"
            "application-base-tk-thread-8.6.0.0-win32-ix86:web\n");
  EXPECT_NE(t.out.str().find("Warning: found basekit with non-canonical name in \nlocal cache:\n=> " +
                             t.basekit.CacheDir() + "/application-weird-8.6.1\n"),
            std::string::npos);

  // Index 2 is the first web record, right after the two cached ones. Its keys are compared as a
  // list, so the column order in Record matters too.
  const Row& tk = all[2];
  EXPECT_EQ(tk.Keys(), (Words{"name", "version", "platform", "tcltk", "threaded", "appname", "source"}));
  EXPECT_EQ(tk.Get("name") + " " + tk.Get("version") + " " + tk.Get("platform") + " " + tk.Get("tcltk") + " " +
                tk.Get("threaded"),
            "base-tk-thread 8.6.1.1 linux-glibc2.3-ix86 tk yes");
  EXPECT_EQ(all[3].Get("tcltk") + " " + all[3].Get("threaded"), "tcl no");

  // The four names are asked for in order.
  EXPECT_EQ(Log(),
            "teacup [list] [--as] [csv] [--is] [application] [--all-platforms] [base-tcl-thread]\n"
            "teacup [list] [--as] [csv] [--is] [application] [--all-platforms] [base-tk-thread]\n"
            "teacup [list] [--as] [csv] [--is] [application] [--all-platforms] [base-tcl]\n"
            "teacup [list] [--as] [csv] [--is] [application] [--all-platforms] [base-tk]\n");

  // Empties the log so that the next check sees just the local query. The faked answers stay, as
  // the web query below still gets its six records.
  processes.Clear();
  EXPECT_EQ(t.basekit.GetTable("8.6", {"-source", "local"}).size(), 2u);
  EXPECT_EQ(Log(), "");  // no client run for the cache alone
  EXPECT_EQ(t.basekit.GetTable("8.6", {"-source", "web"}).size(), 6u);
  EXPECT_TRUE(t.basekit.GetTable("8.6", {"-source", "nowhere"}).empty());
  EXPECT_EQ(t.basekit.GetTable("8.5", {"-source", "web"}).size(), 1u);

  try {
    // The option callback in GetTable returns false for anything but -source, and the failure
    // comes before the cache or the client is asked.
    t.basekit.GetTable("8.6", {"-local"});
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "INVALID");
    EXPECT_EQ(f.message(), "Unknown option: \"-local\"");
  }
}

TEST_F(BasekitTest, RepositoryRecordsThatWouldLeaveTheCacheAreNotOffered) {
  // The first platform holds slashes and the second, once C++ has read the escape, a single
  // backslash. The third row must survive, which shows that a bad row is skipped without giving up
  // the listing.
  listing = ("entity,name,version,platform\n"
              "application,base-tcl-thread,8.6.1.1,../../../evil\n"
              "application,base-tcl-thread,8.6.1.1,a\\b\n"
              "application,base-tcl-thread,8.6.1.1,linux-x86_64\n");
  EXPECT_EQ(Summary(t.basekit.GetTable("8.6", {"-source", "web"})),
            "application-base-tcl-thread-8.6.1.1-linux-x86_64:web\n");
}

TEST_F(BasekitTest, WindowsRecordsOfTheRepositoryGetExe) {
  // Must be set before GetTable, which reads the flavor when it composes each appname.
  t.env.flavor = os::Flavor::kWindows;
  Cache("application-base-tk-thread-8.6.0.0-win32-ix86.exe");
  Table table = t.basekit.GetTable("8.6");
  // The composed name now ends in .exe like the cached file, so the join drops the web record.
  // Under the other flavor both were listed.
  EXPECT_EQ(Summary(table).find("application-base-tk-thread-8.6.0.0-win32-ix86.exe:web"), std::string::npos);
  // The suffix follows the environment's flavor and not the kit's platform, so a Linux kit gets it
  // as well.
  EXPECT_NE(Summary(table).find("application-base-tcl-8.6.1.1-linux-glibc2.3-ix86.exe:web"), std::string::npos);
}

TEST_F(BasekitTest, GetFetchesWebRecordsAndChecksTheFile) {
  Row web = t.basekit.GetTable("8.6", {"-source", "web"})[0];
  ASSERT_EQ(web.Get("appname"), "application-base-tcl-thread-8.6.1.1-linux-glibc2.3-ix86");

  processes.On({"teacup", "get"}, FakeProcesses::Exited(1, "no such basekit\n"));
  t.out.str("");
  try {
    t.basekit.Get(web);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "FATAL");
    EXPECT_EQ(f.message(), "Could not retrieve basekit:\n=> no such basekit");
  }
  EXPECT_EQ(t.out.str(), "Retrieving basekit base-tcl-thread 8.6.1.1 linux-glibc2.3-ix86 from teapot\n");
  // Entries 0 to 3 are the list runs of the GetTable call above, one for each kit name, so the
  // fetch is entry 4.
  EXPECT_EQ(Split(Log(), '\n').at(4), "teacup [get] [--is] [application] [--output] [" + t.dir / "appdata/basekits" +
                                          "] [base-tcl-thread] [8.6.1.1] [linux-glibc2.3-ix86]");

  // A client that says it succeeded but leaves no file.
  processes.On({"teacup", "get"}, FakeProcesses::Exited(0));
  // EXPECT_THROW checks just the type, so the inner handler compares the message and throws again.
  EXPECT_THROW(
      {
        try {
          t.basekit.Get(web);
        } catch (const Failure& f) {
          EXPECT_EQ(f.message(), "Basekit is not available.");
          throw;
        }
      },
      Failure);

  // One that fetches it.
  processes.On({"teacup", "get"}, [this](const ProcessSpec&) {
    // The file appears only while the faked client runs, so Get has to look for it after the
    // fetch.
    Cache("application-base-tcl-thread-8.6.1.1-linux-glibc2.3-ix86");
    return FakeProcesses::Exited(0);
  });
  EXPECT_EQ(t.basekit.Get(web), t.basekit.CacheDir() + "/" + web.Get("appname"));

  Cache(web.Get("appname"));
  // Drops the fetches logged so far; otherwise the empty log expected below could not show that a
  // local record starts no client.
  processes.Clear();
  Row local = t.basekit.GetTable("8.6", {"-source", "local"})[0];
  EXPECT_EQ(t.basekit.Get(local), t.basekit.CacheDir() + "/" + web.Get("appname"));
  EXPECT_EQ(Log(), "");  // a cached kit is not fetched
}

// The cache is listed and its kits examined on the run's disk: in memory, a
// cache that cannot be listed, or a kit that cannot be examined, stops the
// run with one line naming it.
TEST_F(BasekitTest, TheCacheIsOnTheRunsDisk) {
  using Op = MemoryDisk::Op;
  MemoryDisk disk;
  t.ctx.disk = &disk;
  t.ctx.environ["WENDLE_APP_DATA"] = "/m/appdata";
  const std::string kit = "/m/appdata/basekits/application-base-tk-thread-8.6.1.1-linux-glibc2.3-ix86";
  disk.AddFile(kit, "kit");
  disk.AddFile("/m/appdata/basekits/application-odd-8.6.x", "");
  disk.AddFile("/m/appdata/basekits/.application-base-tk-8.6.1.1-hidden", "");
  Table local = t.basekit.GetTable("8.6", {"-source", "local"});
  EXPECT_EQ(Summary(local), "application-base-tk-thread-8.6.1.1-linux-glibc2.3-ix86:local\n");
  EXPECT_EQ(t.out.str(), "Warning: found basekit with non-canonical name in \nlocal cache:\n=> "
                         "/m/appdata/basekits/application-odd-8.6.x\n");
  EXPECT_EQ(t.basekit.Get(local[0]), kit);

  auto failure = [&](const std::function<void()>& op) {
    try {
      op();
    } catch (const Failure& f) {
      return f.code() + ": " + f.message();
    }
    return std::string("no failure");
  };
  disk.Deny(kit, Op::kStat, EIO);
  EXPECT_EQ(failure([&] { t.basekit.Get(local[0]); }),
            "FATAL: Basekit is not available: could not read \"" + kit + "\": I/O error");
  disk.Deny("/m/appdata/basekits", Op::kList, EIO);
  EXPECT_EQ(failure([&] { t.basekit.GetTable("8.6", {"-source", "local"}); }),
            "FATAL: couldn't read directory \"/m/appdata/basekits/\": I/O error");
}

}  // namespace
}  // namespace wendle::testing
