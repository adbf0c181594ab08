/*
 * Runs the teapot and deps tools in-process through UseTool and compares their exact output,
 * failure messages and the client command lines they cause. The client's answers are canned: a
 * test registers them first, then runs the tool, which asks the fake processes instead of a real
 * program, and last looks at the captured output, the call log or the files written under the
 * scratch directory. The deps tests build on the teapot fixture, because a deps command first
 * checks that the repository is usable. The script quoting is tested apart from this, by direct
 * calls of Teapot::FixScript.
 */
#include "environment/teapot.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>

#include "delivery/deps.h"
#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

const char* kTclsh = "/opt/tcl/bin/tclsh";
const char* kTeacup = "/opt/tcl/bin/teacup";

// A run whose repository client is answered from memory, with a configured
// Tcl shell.
struct TeapotTest : ::testing::Test {
  // A fixed USER makes the owner in the generated scripts "me", whichever account runs the tests.
  TeapotTest() : t(processes) {
    run().environ["USER"] = "me";
    run().config.Init();
    run().config.Set("helper.teacup", kTeacup);
    run().config.Set("helper.tclsh", kTclsh);
  }
  wendle::Run& run() { return *t.run; }
  // The key is the bare program name and the subcommand, though the configured helper is a full
  // path. A later reply for the same subcommand takes the place of the earlier one, which tests
  // use to change the repository between runs. The exit status is 0 here, so failing answers are
  // registered with processes.On directly.
  void Reply(const std::string& sub, const std::string& out) {
    processes.On({"teacup", sub}, FakeProcesses::Exited(0, out));
  }
  // The default repository, made to exist (and so writable) when asked.
  std::string Default(const std::string& rel, bool exists) {
    std::string path = t.dir / rel;
    if (exists) fs::create_directories(path);
    if (!exists) fs::remove_all(path);
    Reply("default", path + "\n");
    return path;
  }
  // Both resets matter when a test calls this twice: without them, answers remembered from the
  // first run could hide a changed reply. If the tool throws, t.out keeps what was printed up to
  // then, and callers of Fatal compare that partial output afterwards.
  std::string Tool(const std::string& name, const Words& args) {
    t.out.str("");
    run().env.Reset();  // as in a fresh process
    run().teacup.Reset();
    UseTool(run(), name, args);
    return t.out.str();
  }
  std::string Fatal(const std::string& name, const Words& args) {
    try {
      Tool(name, args);
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      return f.message();
    }
    // This does not end the test, so the caller goes on with an empty message and its own
    // comparison fails too.
    ADD_FAILURE() << "no failure";
    return "";
  }
  std::string Log() const { return processes.Log("teacup"); }

  // Must stay declared before t: members are built in declaration order, and t is constructed from
  // this object.
  FakeProcesses processes;
  TestRun t;
};

const char* kTextD =
    "These problems need to be fixed.  Please execute \n"
    "'wendle teapot fix'; it will tell you precisely what you\n"
    "need to do.\n";

TEST_F(TeapotTest, StatusTellsTheStatesApart) {
  struct Case {
    const char* name;
    std::string repo;  // relative to the scratch directory
    bool exists;
    // The same text answers both link queries. A Shell line naming the configured tclsh proves the
    // link from teapot to shell, and a Repository line naming the default repository proves the
    // other direction. "@pot" stands for the path that Default returns.
    std::string links;  // the client's link information (both directions)
    std::string after_items;
  };
  const std::string own = "appdata/teapot";
  std::vector<Case> cases = {
      {"ok", "pot", true, "Shell " + std::string(kTclsh) + "\nRepository @pot\n",
       "    Linked?    Yes\n\n"
       "The local teapot is writable, and is properly linked\n"
       "to the default Tcl shell.  \n\n"
       "Everything appears to be OK.\n"},
      {"unlinked", own, true, "Shell /other/tclsh\nRepository /elsewhere\n",
       "    Linked?    No\n"
       "      The teapot is not linked to the tclsh.\n"
       "      The tclsh is not linked to the teapot.\n\n"
       "The local teapot is not linked to the default Tcl shell.\n" + std::string(kTextD)},
      {"one direction", "pot", true, "Shell\t  " + std::string(kTclsh) + "\n",
       "    Linked?    No\n"
       "      The tclsh is not linked to the teapot.\n\n"
       "The local teapot is not linked to the default Tcl shell.\n" + std::string(kTextD)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run().env.Reset();
    run().teacup.Reset();
    std::string repo = Default(c.repo, c.exists);
    std::string links = c.links;
    // Replaces the placeholder wherever it occurs. The loop ends because the path put in does not
    // contain "@pot" itself.
    for (size_t at; (at = links.find("@pot")) != std::string::npos;) links.replace(at, 4, repo);
    Reply("link", links);
    EXPECT_EQ(Tool("teapot", {}), "Teapot Status:\n"
                                  "    Location:  " + repo + "\n"
                                  "    Writable?  " + (c.exists ? "Yes" : "No") + "\n" + c.after_items);
  }
  // The log ends in a newline, so the last piece of the split is empty. The final two calls are
  // therefore at size - 2 and size - 3, and they belong to the last case: the repository is asked
  // about its links first, then the shell.
  Words calls = Split(Log(), '\n');
  EXPECT_EQ(calls[calls.size() - 3], "teacup [link] [info] [" + t.dir / "pot" + "]");
  EXPECT_EQ(calls[calls.size() - 2], "teacup [link] [info] [" + std::string(kTclsh) + "]");
}

// Before the first fix the default repository does not exist, and the client
// cannot tell its links: the status says so and what to do, asking nothing more.
TEST_F(TeapotTest, StatusBeforeTheFirstFix) {
  for (const std::string rel : {"appdata/teapot", "nopot"}) {
    SCOPED_TRACE(rel);
    // Empties the log, so that the search for "link" below sees this round's calls alone.
    processes.Clear();
    std::string repo = Default(rel, false);
    EXPECT_EQ(Fatal("teapot", {}), "There is no local teapot repository yet; run 'wendle teapot fix' to create one.");
    EXPECT_EQ(t.out.str(), "Teapot Status:\n    Location:  " + repo + "\n    Writable?  No\n");
    EXPECT_EQ(Log().find("link"), std::string::npos) << Log();
    // Here the client itself refuses the listing with exit status 1, yet the user gets the same
    // hint as from the status and not the client's words. The blank line that precedes a listing
    // is already out by then.
    processes.On({"teacup", "list"}, FakeProcesses::Exited(1, "", "Not a repository: " + repo + "\n"));
    EXPECT_EQ(Fatal("teapot", {"list"}), "There is no local teapot repository yet; run 'wendle teapot fix' to create one.");
    EXPECT_EQ(t.out.str(), "\n");
  }
}

TEST_F(TeapotTest, StatusShowsWhatItKnowsBeforeAMissingProgram) {
  std::string repo = Default("pot", true);
  // The directory is not created, so with the helper setting emptied the search cannot find a
  // tclsh that happens to be installed on the machine.
  run().environ["PATH"] = t.dir / "nobin";
  run().config.Set("helper.tclsh", "");
  EXPECT_EQ(Fatal("teapot", {}), "Cannot locate the \"tclsh\" program.");
  EXPECT_EQ(t.out.str(), "Teapot Status:\n    Location:  " + repo + "\n    Writable?  Yes\n");
  // Without the client not even the location can be asked, so the output now stops after the
  // heading, whereas a missing tclsh still let the location and the writable line through.
  run().config.Set("helper.teacup", "");
  EXPECT_EQ(Fatal("teapot", {}), "Cannot locate the \"teacup\" program.");
  EXPECT_EQ(t.out.str(), "Teapot Status:\n");
}

TEST_F(TeapotTest, ListShowsTheListingWithHeaders) {
  Default("pot", true);
  Reply("list", "entity,name,version,platform\n");
  EXPECT_EQ(Tool("teapot", {"list"}), "\nThe teapot is empty.\n");
  // A listing that succeeds takes a single call; the location of the repository is not asked for.
  EXPECT_EQ(Log(), "teacup [list] [--as] [csv] [--at-default]\n");
  // Columns are recognised by their header and not by position: name now precedes entity, and the
  // unknown "arch" is shown under its own name. The second row has an empty arch, which becomes
  // blanks, and a sixth field without a header, which is dropped. Widths come from the longest
  // cell or heading, so "tcllib" makes the first column 6 wide and "Entity Type" the second 11.
  Reply("list", "name,entity,version,arch,platform\ntcllib,package,1.21,x,tcl\njson,package,1.3,,tcl,surplus\n");
  EXPECT_EQ(Tool("teapot", {"list"}),
            "\n"
            "Name   Entity Type Version arch Platform\n"
            "------ ----------- ------- ---- --------\n"
            "tcllib package     1.21    x    tcl     \n"
            "json   package     1.3          tcl     \n");
}

TEST_F(TeapotTest, UnknownSubcommandsAndTooManyArguments) {
  EXPECT_EQ(Fatal("teapot", {"status"}), "Unknown subcommand: \"wendle teapot status\"");
  // The argument count is checked before the subcommand is acted on, so even the valid "fix" ends
  // in the usage line when a second word follows.
  EXPECT_EQ(Fatal("teapot", {"fix", "now"}), "Usage: wendle teapot ?<subcommand>?");
}

TEST_F(TeapotTest, FixCreatesTheRepositoryAndWritesTheScript) {
  std::string own = t.dir / "appdata/teapot";
  // The client's current default is a missing directory elsewhere. The fix does not create that
  // one but its own under appdata, which the script then makes the default.
  Default("elsewhere", false);
  Reply("link", "");
  Reply("create", "Repository created.");
  std::string script = t.dir / "appdata/fixteapot";
  std::string message =
      "Wendle has created a teapot repository in your home directory.\n"
      "It needs to be linked to the tclsh you are using; and it \n"
      "appears that this will require superuser privileges.  Wendle is\n"
      "about to write a bash script that you (or someone who has\n"
      "superuser privileges) can use to take care of this.\n\n"
      "The script is here:\n"
      "    " + script + "\n\n"
      "Run it, and then run 'wendle teapot' to check the results.\n";
  EXPECT_EQ(Tool("teapot", {"fix"}), "Creating " + own + "...\nRepository created.\nOK.\n" + message);
  EXPECT_NE(Log().find("teacup [create] [" + own + "]\n"), std::string::npos);
  std::string teacup = kTeacup;
  // The repository is made the default before it is linked. The owner in the chown lines comes
  // from USER at the time of writing, since whoever runs the script may be the superuser.
  EXPECT_EQ(t.dir.Read("appdata/fixteapot"),
            teacup + " default " + own + "\n" +
            teacup + " link make " + own + " " + kTclsh + "\n"
            "chown -R me " + t.dir / ".teapot" + "\n"
            "chown -R me " + own + "\n");
  struct stat st {};
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & S_IXUSR);  // run through the shell, not executable

  // With the repository in place: no "Creating", and an unchanged script stays untouched.
  fs::create_directories(own);
  // Setting the time back an hour makes a rewrite show, even on a file system with coarse
  // timestamps. The time is then read back rather than kept from the call, because the file system
  // may round it.
  fs::last_write_time(script, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto before = fs::last_write_time(script);
  EXPECT_EQ(Tool("teapot", {"fix"}), message);
  EXPECT_EQ(fs::last_write_time(script), before);
}

TEST_F(TeapotTest, FixWhenAllIsWellOrWithoutUserVariables) {
  std::string repo = Default("pot", true);
  // This reply stays in force for the second half, where the default repository is missing and the
  // fix has work to do all the same.
  Reply("link", "Shell " + std::string(kTclsh) + "\nRepository " + repo + "\n");
  EXPECT_EQ(Tool("teapot", {"fix"}), "Everything appears to be OK already.\n");

  // As under root, CI and containers: no USER, USERNAME or LOGNAME; the
  // password database names the user.
  run().env.Reset();
  run().teacup.Reset();
  Default("nopot", false);
  run().environ.erase("USER");
  // Set but empty, this must count as absent; otherwise the chown lines would name no owner.
  run().environ["USERNAME"] = "";
  run().environ.erase("LOGNAME");
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  Tool("teapot", {"fix"});
  std::string own = t.dir / "appdata/teapot";
  EXPECT_NE(t.dir.Read("appdata/fixteapot").find("chown -R " + std::string(pw->pw_name) + " " + own + "\n"),
            std::string::npos);
}

TEST_F(TeapotTest, FixScriptsQuoteWhatTheShellWouldSplit) {
  // The fifth argument is expected to be escaped already and is written unchanged: its single
  // backslash is not doubled. The other paths and the user name are quoted by FixScript itself.
  EXPECT_EQ(Teapot::FixScript(os::Flavor::kOsx, "/opt/bin/teacup", "/Users/me/.wendle/teapot", "/opt/bin/tclsh",
                              "/Users/me/Library/Application\\ Support/ActiveState/Teapot", "me"),
            "/opt/bin/teacup default /Users/me/.wendle/teapot\n"
            "/opt/bin/teacup link make /Users/me/.wendle/teapot /opt/bin/tclsh\n"
            "chown -R me /Users/me/Library/Application\\ Support/ActiveState/Teapot\n"
            "chown -R me /Users/me/.wendle/teapot\n");
  // Blanks and shell characters each get a backslash, so "$(rm -rf ~)" stays part of a directory
  // name and ";reboot" part of a user name. Unquoted, the shell would run both, with the
  // privileges the script is given.
  EXPECT_EQ(Teapot::FixScript(os::Flavor::kLinux, "/opt/my tcl/teacup", "/h/$(rm -rf ~)/teapot", "/bin/tcl'sh",
                              "/h/.teapot", "me;reboot"),
            "/opt/my\\ tcl/teacup default /h/\\$\\(rm\\ -rf\\ \\~\\)/teapot\n"
            "/opt/my\\ tcl/teacup link make /h/\\$\\(rm\\ -rf\\ \\~\\)/teapot /bin/tcl\\'sh\n"
            "chown -R me\\;reboot /h/.teapot\n"
            "chown -R me\\;reboot /h/\\$\\(rm\\ -rf\\ \\~\\)/teapot\n");
  // A newline cannot be escaped with a backslash, because the shell reads that pair as a line
  // continuation and removes it. Such a word goes into single quotes instead.
  EXPECT_EQ(Teapot::FixScript(os::Flavor::kLinux, "/t", "/a\nb", "/s", "/i", "me"),
            "/t default '/a\nb'\n/t link make '/a\nb' /s\nchown -R me /i\nchown -R me '/a\nb'\n");
  // The batch form puts double quotes around a path with a blank and leaves the others bare. It
  // has no chown lines, so the last two arguments may be empty.
  EXPECT_EQ(Teapot::FixScript(os::Flavor::kWindows, "C:/Tcl/bin/teacup.exe", "C:/Users/me/.wendle/teapot",
                              "C:/Program Files/Tcl/bin/tclsh.exe", "", ""),
            "C:/Tcl/bin/teacup.exe default C:/Users/me/.wendle/teapot\n"
            "C:/Tcl/bin/teacup.exe link make C:/Users/me/.wendle/teapot \"C:/Program Files/Tcl/bin/tclsh.exe\"\n");
}

TEST_F(TeapotTest, FixOnWindowsWritesTheBatchFile) {
  // Set once before the run; the batch file below shows that it survives the env.Reset inside
  // Tool.
  run().env.flavor = os::Flavor::kWindows;
  run().environ.erase("USER");
  // With the repository present no "Creating" lines come first, so the indexes below count from
  // the start of the message: 3 is its fourth line and 7 the path of the script.
  Default("appdata/teapot", true);
  Reply("link", "");
  std::string out = Tool("teapot", {"fix"});
  EXPECT_EQ(Split(out, '\n')[3], "about to write a batch file that you (or someone who has");
  EXPECT_EQ(Split(out, '\n')[7], "    " + t.dir / "appdata/fixteapot.bat");
  std::string teacup = kTeacup;
  std::string own = t.dir / "appdata/teapot";
  EXPECT_EQ(t.dir.Read("appdata/fixteapot.bat"),
            teacup + " default " + own + "\n" + teacup + " link make " + own + " " + kTclsh + "\n");
}

// The deps tool, inside a project, with a client whose default repository
// holds what the listing says.
struct DepsTest : TeapotTest {
  DepsTest() {
    // A repository that passes the check, linked in both directions. No listing is registered
    // here, so a test whose project needs packages must supply one.
    std::string repo = Default("pot", true);
    Reply("link", "Shell " + std::string(kTclsh) + "\nRepository " + repo + "\n");
    Reply("install", "installed");
    Reply("remove", "removed\n");
  }
  // The project must exist before its root can be found. Loading it here also lets a test hand
  // run().project to DepsCheck without going through a tool.
  void Use(const std::string& project_file) {
    t.MakeProject(project_file);
    run().project.FindRoot();
    run().project.LoadText(project_file);
  }
  // The logged calls after the repository check, which every form makes first.
  Words Calls() const {
    // Fits the log of a single tool run. The empty piece after the last newline goes first, then
    // the three calls of the check: the default location and the two link queries. A test with a
    // second run has to clear the log in between.
    Words calls = Split(Log(), '\n');
    calls.pop_back();
    return Words(calls.begin() + 3, calls.end());
  }
  static std::string ListJson() { return "teacup [list] [--as] [csv] [--at-default] [--is] [package] [json]"; }
  static std::string ListTablelist() {
    return "teacup [list] [--as] [csv] [--at-default] [--is] [package] [tablelist]";
  }
};

// One requirement of each kind: Tcl itself, which is not looked up in the repository; a plain
// version, which later ones of the same major version satisfy, so 1.3 accepts 1.3.2 and 1.4; and a
// range that includes its lower end but not its upper, so 5.1-6.0 accepts 5.9 and refuses 6.0.
const char* kProject = "project demo 1.0 \"Demo\"\nrequire Tcl 8.6\nrequire json 1.3\nrequire tablelist 5.1-6.0\n";

// Whatever package is asked for, the fake returns both rows, so the tool has to pick by name. The
// tablelist row sits exactly on the excluded upper bound and so counts as not installed.
const char* kJsonInstalled = "entity,name,version,platform\npackage,json,1.3.2,tcl\npackage,tablelist,6.0,tcl\n";

TEST_F(DepsTest, StatusCheckAndTheRepositoryGate) {
  Use(kProject);
  Reply("list", kJsonInstalled);
  EXPECT_EQ(Tool("deps", {}),
            "Dependency Status:\n"
            "  json 1.3                     (OK)\n"
            "  tablelist 5.1-6.0            (Not installed)\n\n"
            "1 required package(s) must be installed.\n"
            "Use 'wendle deps update' to install them.\n");
  EXPECT_FALSE(DepsCheck(run().project, run().teacup));
  Reply("list", "entity,name,version,platform\npackage,json,1.4,tcl\npackage,tablelist,5.9,tcl\n");
  // Nothing is reset between the two checks, so DepsCheck has to ask for the listing afresh to see
  // the new versions.
  EXPECT_TRUE(DepsCheck(run().project, run().teacup));

  Reply("link", "");
  const std::string bad =
      "Wendle stores external packages in the local \"teapot\"\n"
      "repository.  The local teapot is in a bad state from\n"
      "Wendle's point of view.  Run 'wendle teapot' for details\n"
      "and instructions on how to resolve the problem.";
  // Even "bogus" gets the repository message, because the check comes before the subcommand is
  // looked at.
  for (const Words& args : std::vector<Words>{{}, {"update"}, {"refresh", "json"}, {"bogus"}})
    EXPECT_EQ(Fatal("deps", args), bad);
}

TEST_F(DepsTest, UpdateInstallsWhatIsMissing) {
  Use(kProject);
  Reply("list", kJsonInstalled);
  EXPECT_EQ(Tool("deps", {"update"}),
            "Updating required dependencies...\n"
            "Installing tablelist 5.1-6.0\n\n"
            "Updated 1 package(s).\n");
  EXPECT_EQ(Calls(), (Words{ListJson(), ListTablelist(), "teacup [install] [tablelist] [5.1-6.0]"}));

  // Drops the logged calls but not the replies: the check in the next run still needs the default
  // and link answers of the fixture.
  processes.Clear();
  Reply("list", "entity,name,version,platform\npackage,json,1.3,tcl\npackage,tablelist,5.1,tcl\n");
  // Names are taken as given, so json listed twice is looked up twice, while Tcl brings a warning
  // and no call.
  EXPECT_EQ(Tool("deps", {"update", "json", "Tcl", "json"}),
            "Updating required dependencies...\n"
            "Warning: Tcl cannot be updated this way.\n"
            "No packages were obviously out-of-date.\n");
  EXPECT_EQ(Calls(), (Words{ListJson(), ListJson()}));

  EXPECT_EQ(Fatal("deps", {"update", "json", "Tk"}), "The project doesn't require any package called \"Tk\".");
  EXPECT_EQ(t.out.str(), "Updating required dependencies...\n");
  EXPECT_EQ(Fatal("deps", {"upgrade"}), "Unknown subcommand: \"wendle deps upgrade\"");
}

TEST_F(DepsTest, RefreshRemovesMatchingVersionsAndReinstalls) {
  Use(kProject);
  Reply("list", "entity,name,version,platform\npackage,tablelist,5.0,tcl\npackage,tablelist,5.2,tcl\n"
                "package,tablelist,5.9.1,tcl\npackage,tablelist,6.0,tcl\n");
  // Of the four versions, 5.2 and 5.9.1 lie in the range and are removed; 5.0 is below it and 6.0
  // is its excluded end. Nothing of json is installed, so it is installed without a removal. Tcl
  // is skipped and not counted, which leaves 2.
  EXPECT_EQ(Tool("deps", {"refresh", "tablelist", "Tcl", "json"}),
            "Refreshing required dependencies...\n"
            "removed\n\nremoved\n\n"
            "Refreshing tablelist 5.1-6.0\n"
            "Warning: Tcl cannot be refreshed this way.\n"
            "Refreshing json 1.3\n\n"
            "Refreshed 2 package(s).\n");
  EXPECT_EQ(Calls(), (Words{ListTablelist(), ListTablelist(), "teacup [remove] [--is] [package] [tablelist] [5.2]",
                            "teacup [remove] [--is] [package] [tablelist] [5.9.1]",
                            "teacup [install] [tablelist] [5.1-6.0]", ListJson(), "teacup [install] [json] [1.3]"}));
}

// A failed request of the client ends the run with one line: the client's
// words (which say where it looked), after what wendle was doing where they
// do not name the package.
TEST_F(DepsTest, AFailingClientIsReportedAsWhatWasBeingDone) {
  Use(kProject);
  // Names tablelist and its range. When update installs tablelist these words stand alone, but
  // when refresh installs json they do not name that package, so the message gets a prefix.
  const std::string gone = "No package tablelist 5.1-6.0 in the public repositories: the packages of /usr/bin/tclsh";
  struct Case {
    Words args, failing;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"update"}, {"install"}, gone},
           {{"refresh", "json"}, {"remove"}, "Error removing json 1.3: cannot remove"},
           {{"refresh", "json"}, {"install"}, "Error installing json 1.3: " + gone},
           {{}, {"list"}, "Error listing the local teapot: child process exited abnormally"},
           {{"update"}, {"list"}, "Error looking for json in the local teapot: child process exited abnormally"},
       }) {
    SCOPED_TRACE(c.message);
    // Restores the good answers first, since the failing one of the previous round would otherwise
    // stay registered. A failure with no error text, as for "list", is reported as an abnormal
    // exit of the child process.
    Reply("list", kJsonInstalled);
    Reply("install", "installed");
    Reply("remove", "removed\n");
    processes.On({"teacup", c.failing[0]}, FakeProcesses::Exited(1, "", c.failing[0] == "install" ? gone + "\n"
                                                                     : c.failing[0] == "remove" ? "cannot remove\n"
                                                                                                : ""));
    EXPECT_EQ(Fatal("deps", c.args), c.message);
  }
}

TEST_F(DepsTest, AProjectThatRequiresOnlyTcl) {
  Use("project demo 1.0 \"Demo\"\nrequire Tcl 8.6\n");
  // No listing is registered because none is needed: Tcl is left out before anything is looked up.
  // Update still prints its closing line, while the status and refresh end after their headings.
  EXPECT_EQ(Tool("deps", {}), "Dependency Status:\n");
  EXPECT_EQ(Tool("deps", {"update"}), "Updating required dependencies...\nNo packages were obviously out-of-date.\n");
  EXPECT_EQ(Tool("deps", {"refresh"}), "Refreshing required dependencies...\n");
}

}  // namespace
}  // namespace wendle::testing
