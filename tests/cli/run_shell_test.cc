// End-to-end: the run and shell tools start project code in a child tclsh.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// A loader that shows what it was given and reads one line of our input.
const char* kLoader = R"tcl(puts "[file tail [info script]] <[join $argv ><]>"
puts "cwd [pwd]"
puts "lib $env(TCLLIBPATH)"
if {!$tcl_interactive} {
    gets stdin line
    puts "stdin $line"
    exit [expr {[lindex $argv 0] eq "fail" ? 3 : 0}]
}
set ::loaded yes
)tcl";

// Stands in for the Tk console: logs its arguments and what the loader did.
const char* kConsole = R"tcl(set log [open [file join $env(HOME) console.log] w]
puts $log "args <[join $argv ><]>"
puts $log "cwd [pwd]"
puts $log "lib $env(TCLLIBPATH)"
if {[llength $argv]} {
    set tcl_interactive 1
    source [lindex $argv 0]
    puts $log "loaded [info exists ::loaded]"
}
close $log
puts "console chatter that is not shown"
if {[info exists env(CONSOLE_FAIL)]} {
    if {$env(CONSOLE_FAIL) eq "stderr"} { puts stderr "no display" } else { exit 2 }
}
)tcl";

// Fixture for a scratch project with two application loaders and a scripted console. The
// constructor writes everything except project.wendle, so a test calls Project() before its first
// Run().
class ProjectCode : public ::testing::Test {
 protected:
  ProjectCode() {
    cli.cwd = cli.home / "proj";
    cli.home.Write("proj/bin/foo.tcl", kLoader);
    cli.home.Write("proj/bin/bar.tcl", "puts {wrong application}\n");
    cli.home.Write("console/tkcon", kConsole);
    // Points the shell tool at the logging script, so no display is needed.
    cli.home.Write("appdata/wendle.config", "parm helper.tkcon " + cli.home / "console/tkcon" + "\n");
  }
  // Replaces the whole project file, so a test can call it again to change the applications; an
  // empty string leaves a project with none.
  void Project(const std::string& apps) {
    cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\n" + apps);
  }
  std::string Root() const { return cli.home / "proj"; }
  // GoogleTest builds a new fixture for each test, but within one test changes to env and files
  // last from one Run() to the next.
  Cli cli;
};

TEST_F(ProjectCode, RunStartsThePrimaryApplicationWithArgumentsUnchanged) {
  Project("app foo\napp bar\n");
  // Each argument would change if a shell expanded it: the space would split, the substitution
  // would create proj/pwned, the star would glob and the empty word would vanish. The loader
  // prints that last one as <>.
  CliResult r = cli.Run({"run", "-verbose", "a b", "$(touch pwned)", "*", ""}, "typed\n");
  EXPECT_EQ(r.out, "foo.tcl <-verbose><a b><$(touch pwned)><*><>\ncwd " + Root() + "\nlib " + Root() +
                       "/lib\nstdin typed\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(Root() + "/pwned"));
}

TEST_F(ProjectCode, RunFailures) {
  Project("");
  CliResult r = cli.Run({"run"});
  EXPECT_EQ(r.out, "This project doesn't define any applications.\n");
  EXPECT_EQ(r.status, 1);

  // The application's own failure is not one of ours: it is reported as unexpected.
  Project("app foo\n");
  // The argument "fail" makes the loader exit with status 3 after it has echoed its input.
  r = cli.Run({"run", "fail"}, "x\n");
  // Compares only up to and including the first blank line; what follows is left unchecked.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2),
            "foo.tcl <fail>\ncwd " + Root() + "\nlib " + Root() +
                "/lib\nstdin x\nUnexpected error: child process exited abnormally\n(CHILDSTATUS)\n\n");
}

// A SIGTERM sent to wendle alone reaches the application it runs in the
// foreground, and wendle ends after it with the shell's status for it.
TEST_F(ProjectCode, ASignalToTheRunReachesTheApplication) {
  Project("app slow\n");
  const std::string pidfile = cli.home / "pid";
  cli.home.Write("proj/bin/slow.tcl", "set f [open " + pidfile + ".tmp w]; puts $f [pid]; close $f\nfile rename " +
                                          pidfile + ".tmp " + pidfile + "\nafter 30000\n");
  Cli::Interrupted run = cli.Interrupt({"run"}, SIGTERM, [&] { return fs::exists(pidfile); });
  ASSERT_TRUE(run.ready) << run.log;
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.left, std::vector<int>{});
  for (int pid : run.left) ::kill(pid, SIGKILL);
}

TEST_F(ProjectCode, ShellOpensTheConsoleWithTheLoader) {
  Project("app foo\napp bar\n");
  CliResult r = cli.Run({"shell"});
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.status, 0);
  // "loaded 1" needs the console to set tcl_interactive before sourcing the loader; otherwise the
  // loader would read stdin and exit before that line is logged.
  EXPECT_EQ(cli.home.Read("console.log"), "args <" + Root() + "/bin/foo.tcl>\ncwd " + Root() + "\nlib " + Root() +
                                              "/lib\nloaded 1\n");

  // Without an application the console gets no script.
  Project("");
  r = cli.Run({"shell"});
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(cli.home.Read("console.log"), "args <>\ncwd " + Root() + "\nlib " + Root() + "/lib\n");
}

TEST_F(ProjectCode, ShellFailuresAreUnexpected) {
  Project("app foo\n");
  struct Case {
    std::string fail, head;
  };
  // In the first case the console writes to stderr but ends normally, hence NONE; in the second it
  // exits with status 2, hence CHILDSTATUS.
  for (const Case& c : {Case{"stderr", "Unexpected error: no display\n(NONE)\n\n"},
                        Case{"exit", "Unexpected error: child process exited abnormally\n(CHILDSTATUS)\n\n"}}) {
    cli.env["CONSOLE_FAIL"] = c.fail;
    CliResult r = cli.Run({"shell"});
    EXPECT_EQ(r.out.substr(0, c.head.size()), c.head) << r.out;
  }
  // Cleared so that the missing console file is the sole cause of the next failure.
  cli.env.erase("CONSOLE_FAIL");
  cli.home.Write("appdata/wendle.config", "parm helper.tkcon " + cli.home / "missing/tkcon" + "\n");
  CliResult r = cli.Run({"shell"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Unexpected error: child process exited abnormally");
}

}  // namespace
}  // namespace wendle::testing
