/*
 * Checks the client proxy against canned process results: which command lines it builds, how it
 * reads their output, which failures it raises and when it asks for the default repository again.
 * TeacupTest picks the result of a run from replies by its subcommand, so a test sets up replies,
 * calls the proxy, then compares Log, the returned value or the text in t.out. Tests of failed
 * runs and of a missing client leave the fixture aside and set up their own context. One test
 * swaps in a memory disk, whose files and denied operations decide whether a stored answer is
 * used.
 */
#include "environment/teacup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

#include "environment/config.h"
#include "environment/env.h"
#include "memory_disk.h"
#include "support/context.h"
#include "support/failure.h"
#include "testutil.h"

namespace wendle::testing {
namespace {

// A run whose repository client is answered from memory with what each test
// prepares, every command line kept.
struct TeacupTest : ::testing::Test {
  TeacupTest() : t(processes) {
    // The lambda looks in replies when a command runs, so a reply may be set or changed at any
    // point before the call. A subcommand without one succeeds with no output.
    processes.answer = [this](const ProcessSpec& spec) {
      auto it = replies.find(spec.argv.size() > 1 ? spec.argv[1] : "");
      return it == replies.end() ? FakeProcesses::Exited(0) : it->second;
    };
    run().config.Init();
    run().config.Set("helper.teacup", Client());
  }
  static std::string Client() { return "/opt/tcl/bin/teacup"; }
  TestEnvironment& run() { return t; }
  void Reply(const std::string& sub, const std::string& out, const std::string& err = "", int status = 0) {
    replies[sub] = FakeProcesses::Exited(status, out, err);
  }
  // The client's command lines, one a line with each word in brackets, the
  // client's path shown as "teacup".
  std::string Log() const {
    std::string log;
    for (const ProcessSpec& spec : processes.started) {
      if (spec.argv.empty() || spec.argv[0] != Client()) continue;
      log += "teacup";
      for (size_t i = 1; i < spec.argv.size(); ++i) log += " [" + spec.argv[i] + "]";
      log += "\n";
    }
    return log;
  }

  // Members are built in this order: t takes processes in the constructor, so processes has to
  // come before it.
  FakeProcesses processes;
  std::map<std::string, ProcessResult> replies;
  TestEnvironment t;
};

const char* kListing =
    "entity,name,version,platform\n"
    "package,tcllibc,2.2,linux-glibc2.3-ix86\n"
    "package,tcllib,2.3.1,tcl\n"
    "package,tcllib,2.2,tcl\n"
    "package,tcllib,2.4,tcl\n"
    "package,tcllib,3.0,tcl\n";

TEST_F(TeacupTest, InstalledResolvesRequirementsAgainstTheDefaultRepository) {
  Reply("list", kListing);
  struct Case {
    std::string pkg, ver;
    bool installed;
  };
  // 2.3 accepts 2.3.1 and 2.4 but not 3.0, another major version; 2.5- has no upper end and takes
  // 3.0; 2.0-2.3 stops short of 2.3 and is met by 2.2. 3.1 is above all that is listed, and tcll
  // is only the start of a listed name.
  for (const Case& c : std::vector<Case>{{"tcllib", "2.3", true},
                                         {"tcllib", "2.5-", true},
                                         {"tcllib", "2.0-2.3", true},
                                         {"tcllib", "3.1", false},
                                         {"tcll", "2.0", false},
                                         {"tcllibc", "2.2", true}}) {
    EXPECT_EQ(run().teacup.Installed(c.pkg, c.ver), c.installed) << c.pkg << " " << c.ver;
  }
  EXPECT_EQ(Split(Log(), '\n')[0], "teacup [list] [--as] [csv] [--at-default] [--is] [package] [tcllib]");
}

TEST_F(TeacupTest, RemoveRunsTheClientForEachMatchingVersionAndShowsItsOutput) {
  Reply("list", kListing);
  Reply("remove", "removed\n");
  // Of the tcllib versions, 2.2 is too low and 3.0 has another major number, which leaves 2.3.1
  // and 2.4, removed in listing order.
  run().teacup.Remove("tcllib", "2.3");
  EXPECT_EQ(Log(),
            "teacup [list] [--as] [csv] [--at-default] [--is] [package] [tcllib]\n"
            "teacup [remove] [--is] [package] [tcllib] [2.3.1]\n"
            "teacup [remove] [--is] [package] [tcllib] [2.4]\n");
  // Each "removed\n" from the client is followed by the line end that Remove adds; without a
  // version, below, there is neither a listing nor that extra line end.
  EXPECT_EQ(t.out.str(), "removed\n\nremoved\n\n");

  processes.started.clear();
  t.out.str("");
  run().teacup.Remove("tcllib");
  EXPECT_EQ(Log(), "teacup [remove] [--is] [package] [tcllib]\n");
  EXPECT_EQ(t.out.str(), "removed\n");
}

TEST_F(TeacupTest, ListingRecordsAreKeyedByTheHeader) {
  // The header has four columns, with the name third. The first record is one field short, the
  // second is a blank line and the third has one field too many.
  Reply("list", "version,platform,name,entity\n1.0,tcl,a\n\n2.0,tcl,b,package,extra\n");
  Table records = run().teacup.List({"--is", "application", "--all-platforms", "base tk"});
  EXPECT_EQ(Log(), "teacup [list] [--as] [csv] [--is] [application] [--all-platforms] [base tk]\n");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Get("name"), "a");
  EXPECT_EQ(records[0].Get("entity"), "");
  EXPECT_EQ(records[1].Get("version"), "");
  EXPECT_EQ(records[2].Get("entity"), "package");
  EXPECT_EQ(records[2].Get(""), "extra");
  EXPECT_EQ(records[2].Keys(), (Words{"version", "platform", "name", "entity", ""}));

  EXPECT_TRUE(Teacup::ParseListing("").empty());
  EXPECT_TRUE(Teacup::ParseListing("name,version").empty());
}

TEST_F(TeacupTest, BadListingRecordsFailInstalled) {
  // No version column: the lookup fails once the name has matched. The second listing has the
  // column, but its value is no version number, and Tcl's own error comes through.
  Reply("list", "name,platform\ntcllib,tcl\n");
  EXPECT_THROW(run().teacup.Installed("tcllib", "1.0"), Failure);
  Reply("list", "name,version\ntcllib,latest\n");
  try {
    run().teacup.Installed("tcllib", "1.0");
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.message(), "expected version number but got \"latest\"");
  }
}

TEST_F(TeacupTest, CommandLinesOfTheOtherOperations) {
  Reply("default", "/some/dir/../teapot\n");
  Reply("create", "created");
  Reply("install", "installed");
  Reply("get", "got it");
  Reply("link", "Shell /usr/bin/tclsh");
  EXPECT_EQ(run().teacup.Default(), "/some/teapot");
  // The client is given the path as written, with x/.. in it, as the log below shows; only the
  // returned value is normalised.
  EXPECT_EQ(run().teacup.Default(t.dir / "x/../pot"), t.dir / "pot");
  EXPECT_EQ(run().teacup.Create(t.dir / "a/b/teapot"), "created");
  // The canned client creates nothing, so this directory comes from Create itself.
  EXPECT_TRUE(std::filesystem::is_directory(t.dir / "a/b"));
  EXPECT_EQ(run().teacup.Install("tcllib", "1.0-"), "installed");
  EXPECT_EQ(run().teacup.InstallFile("package-x-1.0-tcl.zip"), "installed");
  EXPECT_EQ(run().teacup.Link({"info", "/r"}), "Shell /usr/bin/tclsh");
  EXPECT_EQ(run().teacup.GetKit("base-tk-thread", "8.6.9.0", "linux-glibc2.3-ix86"), "got it");
  EXPECT_EQ(t.out.str(), "Retrieving basekit base-tk-thread 8.6.9.0 linux-glibc2.3-ix86 from teapot\n");
  EXPECT_EQ(Log(), "teacup [default]\n"
                   "teacup [default] [" + t.dir / "x/../pot" + "]\n"
                   "teacup [create] [" + t.dir / "a/b/teapot" + "]\n"
                   "teacup [install] [tcllib] [1.0-]\n"
                   "teacup [install] [package-x-1.0-tcl.zip]\n"
                   "teacup [link] [info] [/r]\n"
                   "teacup [get] [--is] [application] [--output] [" + t.dir / "appdata/basekits" +
                   "] [base-tk-thread] [8.6.9.0] [linux-glibc2.3-ix86]\n");
}

TEST_F(TeacupTest, ReposStartWithTheDefaultRepositoryOnce) {
  run().config.Set("helper.tclsh", "/opt/tcl/bin/tclsh");
  Reply("default", "/r/default");
  // The first and last repository lines both normalise to the default, already in the list, and
  // the Shell line is skipped, so only /r/other is added.
  Reply("link", "Repository /r/default\nShell x\nRepository /r/b/../other\nRepository /r/default/\n");
  EXPECT_EQ(run().teacup.Repos(), (Words{"/r/default", "/r/other"}));
  EXPECT_EQ(Log(), "teacup [default]\nteacup [link] [info] [/opt/tcl/bin/tclsh]\n");
}

TEST_F(TeacupTest, CheckBuildWarnsForOldClients) {
  const std::string warning =
      "WARNING: You may be using an out-of-date 'teacup'.\n"
      "You should update it by executing 'teacup update-self'\n"
      "at the command line.  (You might need to use sudo).\n";
  // 298287 and 298288 lie on either side of the limit. 1000000 would sort before 298288 as text,
  // so it shows that the comparison is numeric.
  for (const auto& [version, warns] : std::vector<std::pair<std::string, bool>>{
           {"8.5.10.298287\n", true}, {" 8.5.10.298288 ", false}, {"8.6.0.1000000", false}}) {
    t.out.str("");
    Reply("version", version);
    run().teacup.CheckBuild();
    EXPECT_EQ(t.out.str(), warns ? warning : "") << version;
  }
}

ProcessResult Killed(int signal) {
  ProcessResult r = FakeProcesses::Exited(-1);
  r.signal = signal;
  return r;
}

// A run killed at its time limit after it had written something.
ProcessResult TimedOut() {
  // timed_out takes precedence over both the signal and the partial output, so the expected
  // message speaks of the time limit and not of "partial".
  ProcessResult r = Killed(SIGKILL);
  r.out = "partial\n";
  r.timed_out = true;
  r.time_limit = std::chrono::seconds(60);
  return r;
}

// The client answered from memory, and the proxy built from the modules it
// needs alone: what each kind of failed run becomes.
TEST(TeacupFailures, FailedRunsCarryWhatTheClientSaidAndTheirCode) {
  ScratchDir dir;
  std::ostringstream out;
  Context ctx(out, dir.path(), {{"HOME", dir.path()}, {"PATH", dir / "empty"}});
  Config config(ctx);
  config.Init();
  config.Set("helper.teacup", "/opt/tcl/bin/teacup");
  FakeProcesses processes;
  Env env(ctx, config, processes);
  Teacup teacup(ctx, env, processes);
  struct Case {
    ProcessResult result;
    std::string code, message;
  };
  // The first case exits with 0 and fails on its stderr alone, hence the code NONE. A silent
  // non-zero exit gets Tcl's general message, while a client that wrote only to stdout is quoted
  // from there.
  const std::vector<Case> cases = {
      {FakeProcesses::Exited(0, "partial\n", "broken\n"), "NONE", "partial\nbroken"},
      {FakeProcesses::Exited(3), "CHILDSTATUS", "child process exited abnormally"},
      {FakeProcesses::Exited(1, "no such package\n"), "CHILDSTATUS", "no such package"},
      {Killed(SIGKILL), "CHILDKILLED", "child killed: kill signal"},
      {TimedOut(), "CHILDTIMEOUT", "child timed out after 60 s"},
      {FakeProcesses::NotStarted(EACCES, "/opt/tcl/bin/teacup"), "POSIX EACCES",
       "couldn't execute \"/opt/tcl/bin/teacup\": permission denied"},
      {FakeProcesses::NotStarted(ENOENT, "/opt/tcl/bin/teacup"), "POSIX ENOENT",
       "couldn't execute \"/opt/tcl/bin/teacup\": no such file or directory"},
  };
  for (const auto& c : cases) {
    processes.answer = [&](const ProcessSpec&) { return c.result; };
    try {
      teacup.Install("x", "1.0");
      ADD_FAILURE() << c.message;
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), c.code);
      EXPECT_EQ(f.message(), c.message);
    }
  }
  EXPECT_EQ(processes.started.back().argv, (Words{"/opt/tcl/bin/teacup", "install", "x", "1.0"}));
  EXPECT_EQ(processes.started.back().streams, Streams::kCapture);

  // Output that was shown is not repeated in the failure.
  processes.answer = [](const ProcessSpec&) { return FakeProcesses::Exited(2, "shown\n"); };
  // Remove without a version runs with shown set: Finish leaves stdout out, finds nothing else
  // said and falls back on the exit reason.
  try {
    teacup.Remove("x");
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.message(), "child process exited abnormally");
  }
  EXPECT_EQ(out.str(), "shown\n");
}

TEST(TeacupMissing, EveryOperationButCheckBuildIsFatal) {
  FakeProcesses none;
  TestEnvironment t(none);
  t.ctx.environ["PATH"] = t.dir / "empty";
  t.config.Init();
  // CheckBuild returns before running anything, whereas List gets as far as SpecFor, where the
  // required path lookup raises the FATAL failure.
  t.teacup.CheckBuild();
  EXPECT_EQ(t.out.str(), "");
  try {
    t.teacup.List({"--at-default"});
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "FATAL");
    EXPECT_EQ(f.message(), "Cannot locate the \"teacup\" program.");
  }
}

// Questions that must answer promptly carry the time limit of helper queries;
// work such as installing does not.  The default repository can be asked for
// ahead of need, and is then asked once.
TEST_F(TeacupTest, QuestionsAreTimedAndTheDefaultRepositoryCanBeAskedEarly) {
  Reply("default", "/r/x/../default\n");
  Reply("version", "1.0.300000");
  // The second call finds the first child pending and starts none; the first Repository collects
  // its answer and the second returns the held value, hence a single [default] in the log.
  EXPECT_TRUE(run().teacup.PrefetchRepository());
  EXPECT_TRUE(run().teacup.PrefetchRepository());
  EXPECT_EQ(run().teacup.Repository(), "/r/default");
  EXPECT_EQ(run().teacup.Repository(), "/r/default");
  run().teacup.CheckBuild();
  run().teacup.Install("tcllib", "1.0");
  EXPECT_EQ(Log(), "teacup [default]\nteacup [version]\nteacup [install] [tcllib] [1.0]\n");
  ASSERT_EQ(processes.started.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(processes.started[i].time_limit, std::chrono::seconds(60)) << i;
    EXPECT_TRUE(processes.started[i].own_group) << i;
  }
  EXPECT_EQ(processes.started[2].time_limit.count(), 0);

  // Only 2.5 is a usable number of seconds, giving 2500 ms; an empty, negative, suffixed or nan
  // setting falls back to 60 s.
  const std::pair<std::string, std::chrono::milliseconds> settings[] = {
      {"2.5", std::chrono::milliseconds(2500)}, {"", std::chrono::seconds(60)},
      {"-1", std::chrono::seconds(60)}, {"5s", std::chrono::seconds(60)}, {"nan", std::chrono::seconds(60)}};
  for (const auto& [setting, limit] : settings) {
    run().ctx.environ["WENDLE_QUERY_TIMEOUT"] = setting;
    EXPECT_EQ(run().env.QueryLimit(), limit) << setting;
  }
}

// The default repository is remembered on the run's disk, for the client and
// its state as they are; what cannot be read or examined there costs a
// question, never the run.
TEST_F(TeacupTest, TheRememberedDefaultIsOnTheRunsDisk) {
  using Op = MemoryDisk::Op;
  MemoryDisk disk;
  t.ctx.disk = &disk;
  t.ctx.environ["WENDLE_APP_DATA"] = "/m/appdata";
  t.ctx.environ["TEACUP_HOME"] = "/m/home/.teacup";
  disk.AddFile(Client(), "", 0755);
  disk.AddFile("/m/home/.teacup/state", "");
  Reply("default", "/r/default\n");
  auto asked = [&] {
    processes.Clear();
    // A new Teacup each time starts with an empty repository_, so an answer that needs no process
    // can only have come from the disk.
    Teacup fresh(t.ctx, t.env, processes);
    EXPECT_EQ(fresh.Repository(), "/r/default");
    return processes.started.size();
  };
  EXPECT_EQ(asked(), 1u);
  EXPECT_TRUE(disk.Read("/m/appdata/temp/teacup-default"));
  EXPECT_EQ(asked(), 0u);
  // From here each denial blocks another step: reading the cache file, listing the state
  // directory, examining the client. The first is caught in Remembered, the other two leave
  // DefaultKey without a key, and each time the client is asked once.
  disk.Deny("/m/appdata/temp/teacup-default", Op::kRead, EIO);
  EXPECT_EQ(asked(), 1u);
  disk.Deny("/m/home/.teacup", Op::kList, EACCES);
  EXPECT_EQ(asked(), 1u);
  disk.Deny(Client(), Op::kStat, EIO);
  EXPECT_EQ(asked(), 1u);
}

TEST(TeacupMissing, NothingIsAskedAheadWithoutAClient) {
  FakeProcesses processes;
  TestEnvironment t(processes);
  t.ctx.environ["PATH"] = t.dir / "empty";
  t.config.Init();
  EXPECT_FALSE(t.teacup.PrefetchRepository());
  EXPECT_TRUE(processes.started.empty());
}

}  // namespace
}  // namespace wendle::testing
