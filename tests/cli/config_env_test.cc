// End-to-end: the config and env tools and the configuration file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/files.h"
#include "support/os.h"
#include "support/process.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

const char* kProject = "project demo 1.2 \"Demo project\"\n";

// Runs inside a project tree, with the appdata directory already there.
struct ConfigCli : ::testing::Test {
  // The appdata directory is made here because the lock test opens a file in it directly, and open
  // with O_CREAT creates the file but not its directory.
  ConfigCli() {
    cli.home.Write("proj/project.wendle", kProject);
    cli.cwd = cli.home / "proj";
    fs::create_directories(cli.home / "appdata");
  }
  std::string Config() const { return cli.home.Read("appdata/wendle.config"); }
  // The saved file's parm lines.
  Words ParmLines() const {
    // Keeping only the parm lines frees the tests from whatever else the file contains. A value
    // that holds a newline would continue on a line that is dropped here, so this suits one-line
    // values only.
    Words lines;
    for (const auto& line : Split(Config(), '\n'))
      if (StartsWith(line, "parm ")) lines.push_back(line);
    return lines;
  }
  CliResult Run(const Words& args) const { return cli.Run(args); }

  Cli cli;
};

// The names are sorted and padded to the longest, helper.basekit.tcl with 18 characters. The two
// leading blanks are where a parameter that has been set shows an asterisk.
const char* kAllEmpty =
    "  helper.basekit.tcl \"\"\n"
    "  helper.basekit.tk  \"\"\n"
    "  helper.tclapp      \"\"\n"
    "  helper.tclsh       \"\"\n"
    "  helper.teacup      \"\"\n"
    "  helper.teapot-pkg  \"\"\n"
    "  helper.tkcon       \"\"\n"
    "\n";

// Every Run is a process of its own, so each step proves that the one before it saved its change
// to the file.
TEST_F(ConfigCli, ListGetSetAndReset) {
  EXPECT_EQ(Run({"config", "list"}).out, kAllEmpty);

  CliResult r = Run({"config", "set", "helper.tkcon", "/opt/My Tcl/bin/tkcon"});
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.status, 0);
  // The file pads names to 18 characters, and the value is put in braces because of its blank, so
  // that Tcl reads it back as one word.
  EXPECT_EQ(ParmLines(), Words{"parm " + PadRight("helper.tkcon", 18) + " {/opt/My Tcl/bin/tkcon}"});
  EXPECT_EQ(Run({"config", "get", "helper.tkcon"}).out, "/opt/My Tcl/bin/tkcon\n\n");
  EXPECT_EQ(Run({"config", "get", "helper.tclapp"}).out, "\n\n");
  // The padding follows the parameters listed, not all that exist: here the longest name is
  // helper.basekit.tk with 17 characters, one less than in the full list.
  EXPECT_EQ(Run({"config", "list", "*tk*"}).out,
            "  helper.basekit.tk \"\"\n"
            "* helper.tkcon      /opt/My Tcl/bin/tkcon\n\n");
  EXPECT_EQ(Run({"config", "list", "*tcl*"}).out,
            "  helper.basekit.tcl \"\"\n"
            "  helper.tclapp      \"\"\n"
            "  helper.tclsh       \"\"\n\n");
  EXPECT_EQ(Run({"config", "list", "nomatch"}).out, "\n");

  // An empty value is the default, and parameters at their default are not written, so setting one
  // to empty removes its line.
  EXPECT_EQ(Run({"config", "set", "helper.tkcon", ""}).out, "\n");
  EXPECT_TRUE(ParmLines().empty());

  Run({"config", "set", "helper.basekit.tk", "tk"});
  Run({"config", "set", "helper.basekit.tcl", "tcl"});
  Run({"config", "set", "helper.tclapp", "app"});
  // The pattern matches the two basekit parameters set above, and helper.tclapp must survive the
  // reset.
  EXPECT_EQ(Run({"config", "reset", "helper.basekit.*"}).out, "Reset 2 parameter(s) to their defaults.\n\n");
  EXPECT_EQ(ParmLines(), Words{"parm " + PadRight("helper.tclapp", 18) + " app"});
  fs::remove(cli.home / "appdata/wendle.config");
  // A reset that matches nothing still writes the file, which is why the file removed just before
  // exists again afterwards.
  EXPECT_EQ(Run({"config", "reset", "nomatch"}).out, "Reset 0 parameter(s) to their defaults.\n\n");
  EXPECT_TRUE(fs::exists(cli.home / "appdata/wendle.config"));
  Run({"config", "set", "helper.tclapp", "app"});
  EXPECT_EQ(Run({"config", "reset"}).out, "Reset all configuration parameters to their defaults.\n\n");
  EXPECT_EQ(Run({"config", "list"}).out, kAllEmpty);
}

TEST_F(ConfigCli, Failures) {
  // One valid setting gives the file some content, so the comparison at the end can show that no
  // failing command rewrote or emptied it.
  Run({"config", "set", "helper.tkcon", "x"});
  std::string before = Config();
  struct Case {
    Words args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"config", "set", "nosuch", "x"}, "No such parameter: nosuch\n"},
      {{"config", "get", "nosuch"}, "Unknown configuration parameter: \"nosuch\"\n"},
      {{"config", "nosuch"}, "Unknown 'wendle config' subcommand: \"nosuch\"\n"},
      {{"config", "list", "a", "b"}, "Usage: wendle config list ?pattern?\n"},
      {{"config", "get"}, "Usage: wendle config get name\n"},
      {{"config", "set", "helper.tkcon"}, "Usage: wendle config set name value\n"},
      {{"config", "reset", "a", "b"}, "Usage: wendle config reset ?pattern?\n"},
  };
  for (const auto& c : cases) {
    CliResult r = Run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(Config(), before);
}

// One process writes each value into a file in Tcl syntax and another parses it again. Without
// correct quoting, brackets would run a command, dollar signs would substitute variables, and lone
// braces or a final backslash would break the word.
TEST_F(ConfigCli, AwkwardValuesSurviveSetAndTheNextLoad) {
  const Words values = {
      "two  spaces", "{braces} and }", "[exit 3]", "$HOME${x}", "back\\slash\\", "two\nlines\n",
      "\"quoted\" #hash;", std::string(3000, 'v'), "tab\tend \x1a z",
  };
  for (const auto& value : values) {
    ASSERT_EQ(Run({"config", "set", "helper.tkcon", value}).out, "\n");
    // The get tool adds two newlines of its own, so the value that ends in a newline is followed
    // by three in total.
    EXPECT_EQ(Run({"config", "get", "helper.tkcon"}).out, value + "\n\n") << value;
  }
}

TEST_F(ConfigCli, BrokenFileStopsEveryCommandWithOneLine) {
  const std::string path = cli.home / "appdata/wendle.config";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"parm helper.tclsh {x\n", ", line 1: missing close-brace"},
      {"# set\n\nset x 1\n", ", line 3: invalid command name \"set\""},
      {"parm helper.tclsh /x\nparm helper.tclsh\n", ", line 2: wrong # args: should be \"parm name value\""},
      {"parm helper.tkcon {x}y\n", ", line 1: extra characters after close-brace"},
      {std::string("parm helper.tclsh ") + std::string(20000, '['), ": too many nested substitutions"},
  };
  for (const auto& [text, message] : files) {
    cli.home.Write("appdata/wendle.config", text);
    // The version tool is tried as well because the file is loaded before any tool runs, even one
    // that does not need the configuration.
    for (const Words& args : {Words{"version"}, Words{"config", "list"}}) {
      CliResult r = Run(args);
      EXPECT_EQ(r.out, "Error in the configuration file \"" + path + "\"" + message + "\n");
      EXPECT_EQ(r.status, 1);
    }
  }
}

// Starts the binary as Cli::Run does, without waiting for it.
std::unique_ptr<Child> Start(const Cli& cli, const Words& args, Environ& env) {
  // The environment is filled in the caller's variable because the spec keeps only a pointer to
  // it, and a local one would be gone when this function returns while the child still runs.
  env = CurrentEnviron();
  env["HOME"] = cli.home.path();
  env["WENDLE_APP_DATA"] = cli.home / "appdata";
  ProcessSpec spec;
  spec.argv = {WENDLE_BINARY};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = &env;
  spec.cwd = cli.cwd;
  spec.streams = Streams::kMerged;
  return std::make_unique<Child>(spec);
}

// Three processes change the file at the same time. If each read it, changed its copy and wrote it
// back without a lock, the last writer would undo the others' changes.
TEST_F(ConfigCli, ConcurrentChangesOfOtherParametersAreAllKept) {
  // Repeating the race gives different interleavings a chance, and the round number in the values
  // exposes a line left over from the round before.
  for (int round = 0; round < 20; ++round) {
    std::string a = "/a/" + std::to_string(round), b = "/b/" + std::to_string(round);
    Environ env_a, env_b;
    auto first = Start(cli, {"config", "set", "helper.tclapp", a}, env_a);
    // This reset changes no visible value, since the parameter is never set, but it still rewrites
    // the file and so could discard what the other two have saved.
    auto second = Start(cli, {"config", "reset", "helper.teapot-pkg"}, env_b);
    auto third = Start(cli, {"config", "set", "helper.tkcon", b}, env_b);
    EXPECT_EQ(first->Wait().out, "\n");
    EXPECT_EQ(second->Wait().out, "Reset 1 parameter(s) to their defaults.\n\n");
    EXPECT_EQ(third->Wait().out, "\n");
    ASSERT_EQ(ParmLines(), (Words{"parm " + PadRight("helper.tclapp", 18) + " " + a,
                                  "parm " + PadRight("helper.tkcon", 18) + " " + b}))
        << "round " << round;
  }
}

TEST_F(ConfigCli, AChangeWaitsForTheLockWithANotice) {
  const std::string file = cli.home / "appdata/wendle.config";
  // The test takes the same lock file that wendle uses. An flock lock belongs to the open file
  // description, so O_CLOEXEC matters: a descriptor inherited by the child would keep the lock
  // held after the close below.
  int fd = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  Environ env;
  auto child = Start(cli, {"config", "set", "helper.tclapp", "/x"}, env);
  // The pause gives the child time to start and reach the lock. The missing file then shows that
  // it writes nothing while it waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(fs::exists(file));
  // Closing the only descriptor releases the lock. It must happen before Wait, or the test and the
  // child would wait for each other.
  close(fd);
  ProcessResult r = child->Wait();
  EXPECT_EQ(r.out, "waiting for the lock on " + file + "\n\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ParmLines(), Words{"parm " + PadRight("helper.tclapp", 18) + " /x"});
}

// A configuration file that the user keeps with their dotfiles, linked into
// the appdata directory, is read and saved through the link, which stays.
TEST_F(ConfigCli, AConfigurationLinkedElsewhereIsSavedThroughTheLink) {
  cli.home.Write("dotfiles/wendle.config", "parm helper.tkcon /opt/tkcon\n");
  fs::create_symlink(cli.home / "dotfiles/wendle.config", cli.home / "appdata/wendle.config");
  CliResult r = cli.Run({"config", "set", "helper.tclsh", "/usr/bin/tclsh"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(cli.home / "appdata/wendle.config"));
  EXPECT_EQ(ParmLines(), (Words{"parm helper.tclsh       /usr/bin/tclsh", "parm helper.tkcon       /opt/tkcon"}));
  EXPECT_EQ(cli.Run({"config", "get", "helper.tkcon"}).out, "/opt/tkcon\n\n");
}

TEST_F(ConfigCli, UnknownParametersAndBinaryBytesLoadQuietly) {
  cli.home.Write("appdata/wendle.config",
                 "parm helper.gone 1\n"
                 "parm helper.tkcon \"\xff\xfe\x01\"\n"
                 "parm helper.tclapp /x ; # later comment\n");
  // The unknown helper.gone brings no message, and the comment after the semicolon is not taken as
  // part of the value.
  EXPECT_EQ(Run({"config", "list", "helper.tclapp"}).out, "* helper.tclapp /x\n\n");
  EXPECT_EQ(Run({"config", "list", "helper.tk*"}).status, 0);
}

// The env tool against a Tcl shell on the PATH with the fake repository
// client beside it, and a configured console that does not exist.
TEST(EnvCli, DescribesTheEnvironment) {
  Cli cli;
  // The shell is resolved to its real file before it is linked into the test's bin directory, so
  // the link does not depend on a chain of other links.
  std::string tclsh = fs::canonical(os::PathFind("tclsh", CurrentEnviron(), "/")).string();
  fs::create_directories(cli.home / "bin");
  fs::create_symlink(tclsh, cli.home / "bin/tclsh");
  fs::create_symlink(SourceDir() + "/tests/fixtures/bin/teacup", cli.home / "bin/teacup");
  // The fake client takes its answers from files in the FAKE_TEACUP directory, here one for the
  // default query and one for the version query.
  cli.home.Write("fake/default.out", cli.home / "teapot\n");
  cli.home.Write("fake/version.out", "8.5.10.298288\n");
  cli.home.Write("appdata/wendle.config", "parm helper.tkcon /nowhere/tkcon\n");
  cli.env["PATH"] = cli.home / "bin";
  cli.env["FAKE_TEACUP"] = cli.home / "fake";
  // The expected version is asked of the same shell that the link points to, so the test holds for
  // whichever Tcl 8 or later is installed.
  WriteFile(WriteScope(cli.home.path()), cli.home / "q.tcl", "puts [info patchlevel]");
  std::string version = Capture({tclsh, cli.home / "q.tcl"});

  CliResult r = cli.Run({"env"});
  // Code, tool and path columns, two blanks apart, each padded to its widest.
  std::vector<std::pair<std::string, std::string>> rows = {
      {"    tclsh      ", cli.home / "bin/tclsh (v" + version + ")"},
      {"!+  tkcon      ", "/nowhere/tkcon"},
      {"    teacup     ", cli.home / "bin/teacup (v8.5.10.298288)"},
      {"!   tclapp     ", "(NOT FOUND)"},
      {"!   basekit.tcl", "(NOT FOUND)"},
      {"!   basekit.tk ", "(NOT FOUND)"},
      {"!   teapot-pkg ", "(NOT FOUND)"},
  };
  // The paths contain the test's home directory, whose length varies, so the column width is
  // computed and every path is padded to it, the longest one included.
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.second.size());
  std::string table;
  for (const auto& [left, path] : rows) table += left + "  " + PadRight(path, width) + "\n";
  EXPECT_EQ(r.out, "Wendle 0.3.0 thinks it is running on Linux.\n\n"
                   "Local Teapot: " + cli.home / "teapot" + "\n\n"
                   "Helper Tools:\n" + table + "\n"
                   "!  - Helper tool could not be found on disk.\n"
                   "+  - Path is configured explicitly.\n\n");
  EXPECT_EQ(r.status, 0);
}

// Sets a file's modification time an hour back, as for a program installed
// long before the run.
void AgeFile(const std::string& path, int hours = 1) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours));
}

// The version queries are answered once per program: a second run asks only
// for the repository directory, and a program replaced (a new inode, even at
// the same size and time) or touched is asked again.
TEST(EnvCli, VersionsAreAskedOncePerProgram) {
  Cli cli;
  cli.FakeProgram("tclsh", "echo tclsh \"$@\" >>\"$FAKE_TEACUP/log\"; echo 8.6.41\n");
  fs::copy_file(SourceDir() + "/tests/fixtures/bin/teacup", cli.home / "fakebin/teacup");
  cli.home.Write("fake/default.out", cli.home / "teapot\n");
  cli.home.Write("fake/version.out", "8.5.10.298288\n");
  cli.env["FAKE_TEACUP"] = cli.home / "fake";
  AgeFile(cli.home / "fakebin/tclsh");
  AgeFile(cli.home / "fakebin/teacup");
  const std::string query = cli.home / "appdata/temp/query.tcl";
  // The queries run side by side, so the log is compared in sorted order.
  auto calls = [&] {
    Words lines = Split(cli.home.Read("fake/log"), '\n');
    fs::remove(cli.home / "fake/log");
    std::sort(lines.begin(), lines.end());
    std::string log;
    for (const auto& line : lines) log += line.empty() ? "" : line + "\n";
    return log;
  };

  CliResult first = cli.Run({"env"});
  EXPECT_NE(first.out.find("(v8.6.41)"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("(v8.5.10.298288)"), std::string::npos);
  EXPECT_EQ(calls(), "tclsh " + query + "\nteacup [default]\nteacup [version]\n");
  // The client's default repository is remembered too, with its state.
  EXPECT_EQ(cli.Run({"env"}).out, first.out);
  EXPECT_FALSE(fs::exists(cli.home / "fake/log"));

  // The same size and time, another file.
  cli.FakeProgram("tclsh", "echo tclsh \"$@\" >>\"$FAKE_TEACUP/log\"; echo 8.6.42\n");
  auto old = fs::last_write_time(cli.home / "fakebin/teacup");
  fs::last_write_time(cli.home / "fakebin/tclsh", old);
  CliResult replaced = cli.Run({"env"});
  EXPECT_NE(replaced.out.find("(v8.6.42)"), std::string::npos) << replaced.out;
  EXPECT_EQ(calls(), "tclsh " + query + "\n");

  // A change in the client's state directory (~/.teapot here) asks for the
  // default again (on every run while the change is too new to vouch for);
  // a client of another TEACUP_HOME is asked once.
  cli.home.Write(".teapot/config", "default /elsewhere\n");
  cli.Run({"env"});
  EXPECT_EQ(calls(), "teacup [default]\n");
  cli.env["TEACUP_HOME"] = cli.home / "state";
  cli.Run({"env"});
  cli.Run({"env"});
  EXPECT_EQ(calls(), "teacup [default]\n");
  cli.env.erase("TEACUP_HOME");

  // Touched, and then too new to vouch for: asked on every run.
  AgeFile(cli.home / "fakebin/teacup", 2);
  cli.Run({"env"});
  EXPECT_EQ(calls(), "teacup [default]\nteacup [version]\n");
  fs::last_write_time(cli.home / "fakebin/teacup", fs::file_time_type::clock::now());
  cli.Run({"env"});
  cli.Run({"env"});
  EXPECT_EQ(calls(), "teacup [default]\nteacup [default]\nteacup [version]\nteacup [version]\n");
}

TEST(EnvCli, StopsWithoutARepositoryClient) {
  Cli cli;
  // The only directory on the PATH does not exist, so no client can be found. The opening line is
  // still printed before the run stops.
  cli.env["PATH"] = cli.home / "bin";
  CliResult r = cli.Run({"env"});
  EXPECT_EQ(r.out, "Wendle 0.3.0 thinks it is running on Linux.\n\nCannot locate the \"teacup\" program.\n");
  EXPECT_EQ(r.status, 1);
}

// A Tcl shell that never answers its version query is left out of the table
// (and not asked again in the run);
// a client that never answers "default" stops the run with the reason.  Both
// end at the time limit, not when the programs would.
TEST(EnvCli, HelpersThatHangAreReported) {
  Cli cli;
  cli.FakeProgram("tclsh", "echo asked >>\"$HOME/tclsh.log\"; /bin/sleep 30\n");
  // This client answers the default query at once and hangs only on the version query, so the run
  // can still print its table.
  cli.FakeProgram("teacup", "case $1 in default) echo \"$HOME/teapot\";; version) /bin/sleep 30;; esac\n");
  cli.env["WENDLE_QUERY_TIMEOUT"] = "0.3";
  auto start = std::chrono::steady_clock::now();
  CliResult r = cli.Run({"env"});
  // The bound of 20 seconds lies well above the limit of 0.3 seconds and below the 30 seconds the
  // programs sleep, so it fails if the run waits for them even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Local Teapot: " + cli.home / "teapot\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    tclsh        " + cli.home / "fakebin/tclsh"), std::string::npos) << r.out;
  // Neither program gave its version in time, so no version may appear anywhere, while the path of
  // the shell is still listed.
  EXPECT_EQ(r.out.find("(v"), std::string::npos) << r.out;
  EXPECT_EQ(cli.home.Read("tclsh.log"), "asked\n");  // once a run, though three lookups want it

  cli.FakeProgram("teacup", "/bin/sleep 30\n");
  start = std::chrono::steady_clock::now();
  r = cli.Run({"env"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.status, 1);
  // The opening line has 43 characters and its blank line ends at 45, so a search from 50 finds
  // the next blank line. The comparison therefore covers the opening and the error but not what
  // follows.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n", 50)),
            "Wendle 0.3.0 thinks it is running on Linux.\n\n"
            "Unexpected error: child timed out after 0.3 s\n(CHILDTIMEOUT)");
}

// The default repository is the client's answer of this run: a change made
// with "teacup default <path>" or by hand in the client's configuration shows
// at once.
TEST(EnvCli, TheDefaultRepositoryFollowsTheClientsConfiguration) {
  Cli cli;
  std::string tclsh = os::PathFind("tclsh", CurrentEnviron(), "/");
  cli.env["PATH"] = SourceDir() + "/tools:" + fs::path(tclsh).parent_path().string();
  cli.env["TEACUP_HOME"] = cli.home / "state";
  // The client is also called directly, and it must share its state directory with the one wendle
  // starts, or its changes would not be seen.
  Environ client_env = CurrentEnviron();
  client_env["TEACUP_HOME"] = cli.home / "state";
  // If the line is missing, the whole output is returned, so a failed comparison shows what wendle
  // printed instead.
  auto teapot = [&] {
    std::string out = cli.Run({"env"}).out;
    size_t at = out.find("Local Teapot: ");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
  };
  EXPECT_EQ(teapot(), "Local Teapot: " + cli.home / "state/repository");
  std::string client = SourceDir() + "/tools/teacup";
  Capture({client, "create", cli.home / "other"}, &client_env);
  Capture({client, "default", cli.home / "other"}, &client_env);
  EXPECT_EQ(teapot(), "Local Teapot: " + cli.home / "other");
  // By hand, at once, keeping the file's size.
  std::string config = cli.home.Read("state/config");
  std::string edited = config;
  // Both names have six characters, so the file keeps its size, and the edit follows the last
  // change closely. An answer remembered by size and a coarse time would still name the old
  // directory.
  edited.replace(edited.find("/other"), 6, "/third");
  cli.home.Write("state/config", edited);
  EXPECT_EQ(teapot(), "Local Teapot: " + cli.home / "third");
  // With its configuration removed, the client falls back to the repository inside its state
  // directory, the answer given at the start.
  fs::remove(cli.home / "state/config");
  EXPECT_EQ(teapot(), "Local Teapot: " + cli.home / "state/repository");
}

}  // namespace
}  // namespace wendle::testing
