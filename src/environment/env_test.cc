#include "environment/env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "memory_disk.h"
#include "support/failure.h"
#include "support/files.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// The environment's modules with an empty PATH except for the directories a
// test adds; children are answered from memory.
struct EnvTest : ::testing::Test {
  EnvTest() : t(processes) {
    ctx().environ["PATH"] = t.dir / "path";
    fs::create_directories(t.dir / "path");
  }
  Context& ctx() { return t.ctx; }
  Env& env() { return t.env; }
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

  // Declared before t, which is constructed from it; members are initialised in declaration order.
  FakeProcesses processes;
  TestEnvironment t;
};

TEST_F(EnvTest, AppDataFromTheEnvironmentOrHome) {
  ctx().environ["WENDLE_APP_DATA"] = "rel/data/";
  // The trailing slash of the setting is not doubled when a component is joined, and without
  // components the value comes back untouched.
  EXPECT_EQ(env().AppData({"basekits"}), "rel/data/basekits");
  EXPECT_EQ(env().AppData(), "rel/data/");
  // An empty setting counts as unset, so the path falls back to .wendle in the home directory,
  // here the test's own.
  ctx().environ["WENDLE_APP_DATA"] = "";
  EXPECT_EQ(env().AppData({"temp", "query.tcl"}), t.dir / ".wendle/temp/query.tcl");
}

TEST_F(EnvTest, ConfiguredPathsAreUsedUnchanged) {
  // A shell on the PATH that must lose to the configured one, even though the configured file does
  // not exist.
  Put("path/tclsh");
  t.config.Set("helper.tclsh", "/opt/missing/../tclsh");
  EXPECT_EQ(env().PathTo("tclsh"), "/opt/missing/../tclsh");
  EXPECT_EQ(env().VersionOf("tclsh"), "");
  t.config.Set("helper.tclsh", "/elsewhere");
  EXPECT_EQ(env().PathTo("tclsh"), "/opt/missing/../tclsh");  // cached for the run
  env().Reset();
  EXPECT_EQ(env().PathTo("tclsh"), "/elsewhere");
}

TEST_F(EnvTest, HelpersNextToTheShellComeBeforeThePath) {
  std::string tclsh = Put("tcl/bin/tclsh");
  // Every helper exists in both places, so the path returned tells which place was searched first.
  // tkcon and teacup are taken from beside the shell; the other two are looked up on the PATH
  // alone.
  for (const char* name : {"tkcon", "teacup", "tclapp", "teapot-pkg"}) {
    Put(std::string("tcl/bin/") + name);
    Put(std::string("path/") + name);
  }
  t.config.Set("helper.tclsh", tclsh);
  EXPECT_EQ(env().PathTo("tkcon"), t.dir / "tcl/bin/tkcon");
  EXPECT_EQ(env().PathTo("teacup"), t.dir / "tcl/bin/teacup");
  EXPECT_EQ(env().PathTo("tclapp"), t.dir / "path/tclapp");
  EXPECT_EQ(env().PathTo("teapot-pkg"), t.dir / "path/teapot-pkg");

  // Without a shell, its "directory" is the current one.
  env().Reset();
  // An empty setting counts as not configured, and the PATH holds no tclsh, so "." stands for the
  // shell's directory and resolves to the cwd set next.
  t.config.Set("helper.tclsh", "");
  ctx().cwd = t.dir / "tcl/bin";
  EXPECT_EQ(env().PathTo("tclsh"), "");
  EXPECT_EQ(env().PathTo("teacup"), t.dir / "tcl/bin/teacup");
}

TEST_F(EnvTest, WindowsNamesEndInExeButTheConsoleIsAScript) {
  env().flavor = os::Flavor::kWindows;
  ctx().environ["PATH"] = t.dir / "path";
  Put("path/tclsh.exe");
  // tkcon and teacup without a suffix are decoys: the Windows lookup must want tkcon.tcl and
  // teacup.exe, and so finds no teacup at all.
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
    // Reached when PathTo returns normally; without it a missing exception would let the test
    // pass.
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "FATAL");
    EXPECT_EQ(f.message(), "Cannot locate the \"tclapp\" program.");
  }
  // An unknown name fails even without require, unlike a known helper that is missing.
  EXPECT_THROW(env().PathTo("wish"), Failure);
}

TEST_F(EnvTest, BasekitsInstalledWithTheShellComeFirstSharedLibrariesNever) {
  processes.On({"tclsh"}, FakeProcesses::Exited(0, "8.6.13\n"));
  std::string tclsh = Put("tcl/bin/tclsh");
  Put("path/tclsh");
  t.config.Set("helper.tclsh", tclsh);
  // Two kits fit the 8.6 shell on Linux. The rest are near misses: a kit for 8.5, one for Windows,
  // a shared library beside the shell, and a Tcl 8.5 kit there.
  Put("appdata/basekits/application-base-tk-thread-8.6.9.0-linux-glibc2.3-ix86");
  Put("appdata/basekits/application-base-tk-thread-8.6.10.0-linux-glibc2.3-ix86");
  Put("appdata/basekits/application-base-tk-thread-8.5.11.0-linux-glibc2.3-ix86");
  Put("appdata/basekits/application-base-tcl-thread-8.6.1.0-win32-ix86.exe");
  Put("tcl/bin/base-tk8.6-thread-x.so");
  Put("tcl/bin/base-tcl8.5-thread-linux-ix86");
  EXPECT_EQ(env().PathTo("basekit.tk"), t.dir / "appdata/basekits/application-base-tk-thread-8.6.9.0-linux-glibc2.3-ix86");
  // The Tcl kits present are one for Windows and one for 8.5, so neither fits.
  EXPECT_EQ(env().PathTo("basekit.tcl"), "");

  Put("tcl/bin/base-tk8.6-thread-linux-ix86");
  // The fetched kit is already cached, so the new file beside the shell is seen after a Reset.
  env().Reset();
  EXPECT_EQ(env().PathTo("basekit.tk"), t.dir / "tcl/bin/base-tk8.6-thread-linux-ix86");

  env().Reset();
  env().flavor = os::Flavor::kWindows;
  // The Windows pattern beside the shell requires ".exe", which no file there has, so the fetched
  // kit is found.
  EXPECT_EQ(env().PathTo("basekit.tcl"), t.dir / "appdata/basekits/application-base-tcl-thread-8.6.1.0-win32-ix86.exe");
  // The shell was asked its version once for each fresh start.
  std::string query = "tclsh [" + t.dir / "appdata/temp/query.tcl]\n";
  // Three queries for four lookups: the first two share one cached version, and each Reset forces
  // a new one.
  EXPECT_EQ(processes.Log(), query + query + query);
}

TEST_F(EnvTest, NoShellNoBasekit) {
  // The kit fits by name, but without a shell there is no version to match it with.
  Put("appdata/basekits/application-base-tk-thread-8.6.9.0-linux-glibc2.3-ix86");
  EXPECT_EQ(env().PathTo("basekit.tk"), "");
}

TEST_F(EnvTest, VersionQueries) {
  processes.On({"tclsh"}, FakeProcesses::Exited(0, "8.6.13\n"));
  t.config.Set("helper.tclsh", "/opt/tcl/bin/tclsh");
  ctx().cwd = t.dir / "work";
  env().PrefetchVersion("tclsh");
  EXPECT_EQ(env().VersionOf("tclsh"), "8.6.13");
  EXPECT_EQ(env().VersionOf("tclsh"), "8.6.13");
  EXPECT_EQ(t.dir.Read("appdata/temp/query.tcl"), "puts [info patchlevel]");
  ASSERT_EQ(processes.started.size(), 1u);  // started ahead, collected once
  // A reference into the list of started processes, so its checks must come before the Clear in
  // the loop below.
  const ProcessSpec& query = processes.started[0];
  EXPECT_EQ(query.argv, (Words{"/opt/tcl/bin/tclsh", t.dir / "appdata/temp/query.tcl"}));
  EXPECT_EQ(query.cwd, t.dir / "work");
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(query.env, nullptr);
  EXPECT_EQ(*query.env, ctx().environ);
  EXPECT_EQ(query.streams, Streams::kCapture);
  // Only tclsh and teacup have versions; for tkcon the answer is empty.
  EXPECT_EQ(env().VersionOf("tkcon"), "");

  // The client's answer is trimmed; one it cannot give cleanly is no version.
  t.config.Set("helper.teacup", "/opt/tcl/bin/teacup");
  struct Case {
    ProcessResult reply;
    std::string version;
  };
  // The replies are, in order, a good answer with a leading space, the same number with stderr
  // output, a non-zero exit, and a program that could not be started.
  for (const Case& c : std::vector<Case>{
           {FakeProcesses::Exited(0, " 8.5.10.298288\n"), "8.5.10.298288"},
           {FakeProcesses::Exited(0, "8.5.10.298288\n", "oops"), ""},
           {FakeProcesses::Exited(1, "8.5.10.298288\n"), ""},
           {FakeProcesses::NotStarted(EACCES, "/opt/tcl/bin/teacup"), ""},
       }) {
    // Drops the previous case's answer, so that each reply is really asked for.
    env().Reset();
    processes.Clear();
    processes.On({"teacup", "version"}, c.reply);
    EXPECT_EQ(env().VersionOf("teacup"), c.version) << c.reply.out << c.reply.err;
    EXPECT_EQ(processes.Log(), "teacup [version]\n");
  }
}

// A home directory that cannot be written (a read-only or missing one, as
// build chroots and service accounts have) leaves the shell's version unknown;
// it does not stop the run.
TEST_F(EnvTest, AnAppDataDirectoryThatCannotBeWrittenLeavesTheVersionUnknown) {
  processes.On({"tclsh"}, FakeProcesses::Exited(0, "8.6.13\n"));
  t.config.Set("helper.tclsh", "/opt/tcl/bin/tclsh");
  // A plain file stands where the directory should be, so nothing can be created beneath it,
  // whatever rights the test runs with.
  ctx().environ["WENDLE_APP_DATA"] = Put("not-a-directory");
  EXPECT_NO_THROW(env().PrefetchVersion("tclsh"));
  EXPECT_EQ(env().VersionOf("tclsh"), "");
  // The kit search needs the shell's version, so it comes back empty instead of failing.
  EXPECT_EQ(env().PathTo("basekit.tcl"), "");
  EXPECT_TRUE(processes.started.empty());
}

TEST_F(EnvTest, AnUnchangedProgramIsAskedItsVersionOnce) {
  processes.On({"tclsh"}, FakeProcesses::Exited(0, "8.6.13\n"));
  std::string tclsh = Put("tcl/bin/tclsh");
  // A program changed just now is not trusted to keep its stamp.
  auto age = [&](std::chrono::minutes ago) { fs::last_write_time(tclsh, fs::file_time_type::clock::now() - ago); };
  age(std::chrono::minutes(60));
  t.config.Set("helper.tclsh", tclsh);
  EXPECT_EQ(env().VersionOf("tclsh"), "8.6.13");
  // A later run remembers the answer for the program as it is.
  Env later(ctx(), t.config, processes);
  EXPECT_EQ(later.VersionOf("tclsh"), "8.6.13");
  EXPECT_EQ(processes.started.size(), 1u);
  // A changed program is asked again.
  t.dir.Write("tcl/bin/tclsh", "changed");
  age(std::chrono::minutes(30));
  processes.On({"tclsh"}, FakeProcesses::Exited(0, "8.6.14\n"));
  Env changed(ctx(), t.config, processes);
  EXPECT_EQ(changed.VersionOf("tclsh"), "8.6.14");
  EXPECT_EQ(processes.started.size(), 2u);
}

// Whether the shell satisfies a requirement is remembered with its version,
// so a later run need not make an interpreter to ask Tcl again; an entry
// for another version, or one that does not read, is asked anew.
TEST_F(EnvTest, WhetherTheShellSatisfiesARequirementIsRememberedWithItsVersion) {
  std::string tclsh = Put("tcl/bin/tclsh");
  fs::last_write_time(tclsh, fs::file_time_type::clock::now() - std::chrono::hours(1));
  t.config.Set("helper.tclsh", tclsh);
  struct Case {
    std::string version, requirement;
    bool satisfied;
  } cases[] = {{"8.6.13", "8.6", true}, {"8.6.13", "8.6-", true}, {"8.6.13", "9.0", false},
               {"8.6.13", "8.6.14", false}, {"8.5.19", "8.4-8.6", true}};
  for (const Case& c : cases) EXPECT_EQ(env().VSatisfies("tclsh", c.version, c.requirement), c.satisfied);
  EXPECT_THROW(env().VSatisfies("tclsh", "8.6.13", "eight"), Failure);
  const std::string file = t.dir / "appdata/temp/versions";
  const std::vector<VersionEntry> kept = ParseVersionCache(ReadFile(file));
  ASSERT_EQ(kept.size(), std::size(cases));  // the failure is not remembered
  // Answers as remembered, whatever the entry says: made up here, to tell
  // them from Tcl's.
  auto rewrite = [&](const std::string& answer) {
    std::vector<VersionEntry> entries = kept;
    for (auto& e : entries) e.version = e.version.substr(0, e.version.find(' ')) + answer;
    WriteFile(WriteScope(t.dir / "appdata"), file, FormatVersionCache(entries));
  };
  rewrite(" 0");
  for (const Case& c : cases) EXPECT_FALSE(Env(ctx(), t.config, processes).VSatisfies("tclsh", c.version, c.requirement));
  for (const char* damaged : {" yes", "", " 1 1"}) {
    rewrite(damaged);
    for (const Case& c : cases)
      EXPECT_EQ(Env(ctx(), t.config, processes).VSatisfies("tclsh", c.version, c.requirement), c.satisfied) << damaged;
  }
  // An answer for another version of the shell does not count.
  rewrite(" 0");
  EXPECT_TRUE(Env(ctx(), t.config, processes).VSatisfies("tclsh", "8.6.12", "8.6"));
  EXPECT_TRUE(processes.started.empty());
}

TEST_F(EnvTest, RepositoryDirectories) {
  EXPECT_EQ(env().PathOf("indexcache"), t.dir / ".teapot");
  env().flavor = os::Flavor::kOsx;
  // Needed because the directory found for the previous flavor is cached under the same name.
  env().Reset();
  EXPECT_EQ(env().PathOf("indexcache"), t.dir / "Library/Application\\ Support/ActiveState/Teapot");
  env().flavor = os::Flavor::kWindows;
  env().Reset();
  EXPECT_EQ(env().PathOf("indexcache"), "");

  EXPECT_THROW(env().PathOf("teapot"), Failure);
  t.config.Set("helper.teacup", "/opt/tcl/bin/teacup");
  // The reply has a "..", a trailing slash and a newline, all of which must be gone from the
  // result.
  processes.On({"teacup", "default"}, FakeProcesses::Exited(0, t.dir / "x/../teapot/\n"));
  EXPECT_EQ(t.teacup.Repository(), t.dir / "teapot");
  EXPECT_EQ(processes.Log(), "teacup [default]\n");
}

// The environment is found on the run's disk: programs on the PATH and beside
// the shell, basekits, the query script and the remembered versions all in
// memory.  A directory of basekits that cannot be listed stops the run with
// one line naming it; what cannot be examined is not found, and a remembered
// version that cannot be read is asked again.
TEST(EnvOnDisk, EverythingIsFoundOnTheRunsDisk) {
  using Op = MemoryDisk::Op;
  FakeProcesses processes;
  processes.On({"tclsh"}, FakeProcesses::Exited(0, "8.6.13\n"));
  TestEnvironment t(processes);
  MemoryDisk disk;
  t.ctx.disk = &disk;
  t.ctx.environ["PATH"] = "/m/none:/m/bin";
  t.ctx.environ["WENDLE_APP_DATA"] = "/m/appdata";
  disk.AddFile("/m/bin/tclsh", "", 0755);
  disk.AddFile("/m/bin/teacup", "", 0755);
  disk.AddFile("/m/bin/base-tcl8.6-thread-linux", "");
  const std::string tk = "/m/appdata/basekits/application-base-tk-thread-8.6.9.0-linux-glibc2.3-ix86";
  disk.AddFile(tk, "");
  t.config.Init();
  Env& env = t.env;
  EXPECT_EQ(env.PathTo("tclsh"), "/m/bin/tclsh");
  EXPECT_EQ(env.PathTo("teacup"), "/m/bin/teacup");
  EXPECT_EQ(env.PathTo("basekit.tcl"), "/m/bin/base-tcl8.6-thread-linux");
  EXPECT_EQ(env.PathTo("basekit.tk"), tk);
  EXPECT_EQ(disk.Read("/m/appdata/temp/query.tcl"), "puts [info patchlevel]");
  ASSERT_TRUE(disk.Read("/m/appdata/temp/versions"));
  EXPECT_TRUE(disk.Read("/m/appdata/temp/versions")->starts_with("tclsh\t0\t"));
  EXPECT_EQ(processes.started.size(), 1u);
  EXPECT_EQ(Env(t.ctx, t.config, processes).VersionOf("tclsh"), "8.6.13");
  EXPECT_EQ(processes.started.size(), 1u);  // remembered

  disk.Deny("/m/appdata/temp/versions", Op::kOpen, EIO);
  EXPECT_EQ(Env(t.ctx, t.config, processes).VersionOf("tclsh"), "8.6.13");
  EXPECT_EQ(processes.started.size(), 2u);  // asked again

  disk.Deny("/m/bin/teacup", Op::kStat, EIO);
  disk.Deny("/m/appdata/basekits", Op::kList, EACCES);
  Env later(t.ctx, t.config, processes);
  EXPECT_EQ(later.PathTo("teacup"), "");
  try {
    later.PathTo("basekit.tk");
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "FATAL");
    EXPECT_EQ(f.message(), "couldn't read directory \"/m/appdata/basekits/\": permission denied");
  }
}

}  // namespace
}  // namespace wendle::testing
