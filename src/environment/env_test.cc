#include "environment/env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/failure.h"
#include "support/files.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// The real Tcl shell, which answers the version query.
std::string RealTclsh() {
  return fs::canonical(os::PathFind("tclsh", CurrentEnviron(), "/")).string();
}

// A run with an empty PATH except for the directories a test adds.
struct EnvTest : ::testing::Test {
  EnvTest() {
    run().environ["PATH"] = t.dir / "path";
    fs::create_directories(t.dir / "path");
    run().environ["FAKE_TEACUP"] = t.dir / "fake";
    run().config.Init();
  }
  wendle::Run& run() { return *t.run; }
  Env& env() { return t.run->env; }
  // A file (or a link to one) at dir/rel.
  std::string Put(const std::string& rel, const std::string& link_to = "") {
    std::string path = t.dir / rel;
    fs::create_directories(fs::path(path).parent_path());
    if (link_to.empty()) {
      t.dir.Write(rel, "");
    } else {
      fs::create_symlink(link_to, path);
    }
    return path;
  }

  TestRun t;
};

TEST_F(EnvTest, AppDataFromTheEnvironmentOrHome) {
  run().environ["WENDLE_APP_DATA"] = "rel/data/";
  EXPECT_EQ(env().AppData({"basekits"}), "rel/data/basekits");
  EXPECT_EQ(env().AppData(), "rel/data/");
  run().environ["WENDLE_APP_DATA"] = "";
  EXPECT_EQ(env().AppData({"temp", "query.tcl"}), t.dir / ".wendle/temp/query.tcl");
}

TEST_F(EnvTest, ConfiguredPathsAreUsedUnchanged) {
  Put("path/tclsh");
  run().config.Set("helper.tclsh", "/opt/missing/../tclsh");
  EXPECT_EQ(env().PathTo("tclsh"), "/opt/missing/../tclsh");
  EXPECT_EQ(env().VersionOf("tclsh"), "");
  run().config.Set("helper.tclsh", "/elsewhere");
  EXPECT_EQ(env().PathTo("tclsh"), "/opt/missing/../tclsh");  // cached for the run
  env().Reset();
  EXPECT_EQ(env().PathTo("tclsh"), "/elsewhere");
}

TEST_F(EnvTest, HelpersNextToTheShellComeBeforeThePath) {
  std::string tclsh = Put("tcl/bin/tclsh");
  for (const char* name : {"tkcon", "teacup", "tclapp", "teapot-pkg"}) {
    Put(std::string("tcl/bin/") + name);
    Put(std::string("path/") + name);
  }
  run().config.Set("helper.tclsh", tclsh);
  EXPECT_EQ(env().PathTo("tkcon"), t.dir / "tcl/bin/tkcon");
  EXPECT_EQ(env().PathTo("teacup"), t.dir / "tcl/bin/teacup");
  EXPECT_EQ(env().PathTo("tclapp"), t.dir / "path/tclapp");
  EXPECT_EQ(env().PathTo("teapot-pkg"), t.dir / "path/teapot-pkg");

  // Without a shell, its "directory" is the current one.
  env().Reset();
  run().config.Set("helper.tclsh", "");
  run().cwd = t.dir / "tcl/bin";
  EXPECT_EQ(env().PathTo("tclsh"), "");
  EXPECT_EQ(env().PathTo("teacup"), t.dir / "tcl/bin/teacup");
}

TEST_F(EnvTest, WindowsNamesEndInExeButTheConsoleIsAScript) {
  env().flavor = os::Flavor::kWindows;
  run().environ["PATH"] = t.dir / "path";
  Put("path/tclsh.exe");
  Put("path/tkcon");
  Put("path/tkcon.tcl");
  Put("path/teacup");
  EXPECT_EQ(env().PathTo("tclsh"), t.dir / "path/tclsh.exe");
  EXPECT_EQ(env().PathTo("tkcon"), t.dir / "path/tkcon.tcl");
  EXPECT_EQ(env().PathTo("teacup"), "");
}

TEST_F(EnvTest, RequireFailsForMissingHelpers) {
  try {
    env().PathTo("tclapp", true);
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "FATAL");
    EXPECT_EQ(f.message(), "Cannot locate the \"tclapp\" program.");
  }
  EXPECT_THROW(env().PathTo("wish"), Failure);
}

TEST_F(EnvTest, BasekitsInstalledWithTheShellComeFirstSharedLibrariesNever) {
  std::string tclsh = Put("tcl/bin/tclsh", RealTclsh());
  Put("path/tclsh", RealTclsh());
  run().config.Set("helper.tclsh", tclsh);
  std::string xy = Verxy(env().VersionOf("tclsh"));
  ASSERT_FALSE(xy.empty());
  Put("appdata/basekits/application-base-tk-thread-" + xy + ".9.0-linux-glibc2.3-ix86");
  Put("appdata/basekits/application-base-tk-thread-" + xy + ".10.0-linux-glibc2.3-ix86");
  Put("appdata/basekits/application-base-tcl-thread-" + xy + ".1.0-win32-ix86.exe");
  Put("tcl/bin/base-tk" + xy + "-thread-x.so");
  EXPECT_EQ(env().PathTo("basekit.tk"), t.dir / "appdata/basekits/application-base-tk-thread-" + xy +
                                            ".9.0-linux-glibc2.3-ix86");
  EXPECT_EQ(env().PathTo("basekit.tcl"), "");

  Put("tcl/bin/base-tk" + xy + "-thread-linux-ix86");
  env().Reset();
  EXPECT_EQ(env().PathTo("basekit.tk"), t.dir / "tcl/bin/base-tk" + xy + "-thread-linux-ix86");

  env().Reset();
  env().flavor = os::Flavor::kWindows;
  EXPECT_EQ(env().PathTo("basekit.tcl"), t.dir / "appdata/basekits/application-base-tcl-thread-" + xy +
                                             ".1.0-win32-ix86.exe");
}

TEST_F(EnvTest, NoShellNoBasekit) {
  Put("appdata/basekits/application-base-tk-thread-8.6.9.0-linux-glibc2.3-ix86");
  EXPECT_EQ(env().PathTo("basekit.tk"), "");
}

TEST_F(EnvTest, VersionQueries) {
  run().config.Set("helper.tclsh", RealTclsh());
  std::string version = env().VersionOf("tclsh");
  EXPECT_TRUE(StartsWith(version, "8.6.")) << version;
  EXPECT_EQ(t.dir.Read("appdata/temp/query.tcl"), "puts [info patchlevel]");
  EXPECT_EQ(env().VersionOf("tkcon"), "");

  run().config.Set("helper.teacup", SourceDir() + "/tests/fixtures/bin/teacup");
  t.dir.Write("fake/version.out", " 8.5.10.298288\n");
  EXPECT_EQ(env().VersionOf("teacup"), "8.5.10.298288");
  env().Reset();
  t.dir.Write("fake/version.err", "oops");
  EXPECT_EQ(env().VersionOf("teacup"), "");
}

TEST_F(EnvTest, RepositoryDirectories) {
  EXPECT_EQ(env().PathOf("indexcache"), t.dir / ".teapot");
  env().flavor = os::Flavor::kOsx;
  env().Reset();
  EXPECT_EQ(env().PathOf("indexcache"), t.dir / "Library/Application\\ Support/ActiveState/Teapot");
  env().flavor = os::Flavor::kWindows;
  env().Reset();
  EXPECT_EQ(env().PathOf("indexcache"), "");

  EXPECT_THROW(env().PathOf("teapot"), Failure);
  run().config.Set("helper.teacup", SourceDir() + "/tests/fixtures/bin/teacup");
  t.dir.Write("fake/default.out", t.dir / "x/../teapot/\n");
  EXPECT_EQ(run().teacup.Repository(), t.dir / "teapot");
}

}  // namespace
}  // namespace wendle::testing
