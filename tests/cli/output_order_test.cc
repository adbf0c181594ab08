// End-to-end: with its output redirected to a file, wendle's lines are in the
// file while a child still runs, and in order with the child's own lines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// Waits up to 20 seconds for a file to exist.
bool AwaitFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Tcl and shell code that says the child is running, then waits for the test
// to let it go on; the files are in the directory $WAIT_DIR.
const char* kTclWait =
    "close [open [file join $env(WAIT_DIR) ready] w]\n"
    "set deadline [expr {[clock milliseconds] + 20000}]\n"
    "while {![file exists [file join $env(WAIT_DIR) go]] && [clock milliseconds] < $deadline} { after 10 }\n";
const char* kShWait =
    ": >\"$WAIT_DIR/ready\"\n"
    "n=0; while [ ! -f \"$WAIT_DIR/go\" ] && [ $n -lt 1000 ]; do sleep 0.02; n=$((n+1)); done\n";

const char* kNotice =
    "Summarizing test results.  Use 'wendle -verbose test'\n"
    "to see the details.\n"
    "\n";

// The project check's warning for a project that requires Tcl 9.0.
std::string TclWarning() {
  ProcessSpec spec;
  spec.argv = {"tclsh"};
  spec.streams = Streams::kMerged;
  spec.input = "puts [info patchlevel]\n";
  std::string version = RunProcess(spec).out;
  if (!version.empty()) version.pop_back();
  return "WARNING: Your project requires Tcl 9.0, but the current\n"
         "tclsh is for Tcl " + version + ".  Please change your requirement,\n"
         "or install the desired version of Tcl.\n"
         "\n";
}

TEST(OutputOrder, LinesReachAFileWhileTheChildRunsAndInOrder) {
  struct Case {
    std::string name;
    std::function<void(Cli&)> setup;
    std::vector<std::string> args;
    std::string while_waiting;  // the whole file while the child waits
    std::string at_end;         // the whole file when wendle has ended
  };
  std::vector<Case> cases = {
      {"test",
       [](Cli& cli) {
         cli.home.Write("proj/test/app_foo/all_tests.test",
                        std::string(kTclWait) + "puts \"all_tests.test:\\tTotal\\t1\\tPassed\\t1\\tSkipped\\t0\\tFailed\\t0\"\n");
       },
       {"test"},
       kNotice,
       std::string(kNotice) + "app_foo:       \tTotal\t1\tPassed\t1\tSkipped\t0\tFailed\t0\n\n"},
      {"build lib",
       [](Cli& cli) {
         cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\nprovide mylib\n");
         cli.home.Write("proj/lib/mylib/pkgIndex.tcl", "package ifneeded mylib 1.0 {source x.tcl}\n");
         cli.FakeProgram("teapot-pkg", std::string(kShWait) + "echo packed\n");
         cli.env["PATH"] = (cli.home / "fakebin") + ":/usr/bin:/bin";
       },
       {"build", "lib"},
       "\nBuilding lib mylib:\n",
       "\nBuilding lib mylib:\npacked\n\n"},
      // A script shares our standard output: the project check's warning
      // comes before anything the script prints.
      {"script",
       [](Cli& cli) {
         cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\nrequire Tcl 9.0\n");
         cli.home.Write("proj/script.tcl", std::string("puts {from the script}\nflush stdout\n") + kTclWait +
                                               "puts {script done}\n");
       },
       {"script.tcl"},
       TclWarning() + "from the script\n",
       TclWarning() + "from the script\nscript done\n\n"},
  };
  for (const auto& c : cases) {
    Cli cli;
    cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\n");
    cli.cwd = cli.home / "proj";
    cli.env["WAIT_DIR"] = cli.home / "wait";
    fs::create_directories(cli.home / "wait");
    c.setup(cli);
    std::string log = cli.home / "out.log";
    auto run = cli.Start(c.args, log);
    bool running = AwaitFile(cli.home / "wait/ready");
    EXPECT_TRUE(running) << c.name;
    if (running) {
      EXPECT_EQ(ReadBinary(log), c.while_waiting) << c.name;
    }
    cli.home.Write("wait/go", "");
    EXPECT_EQ(run->Wait(), 0) << c.name;
    EXPECT_EQ(ReadBinary(log), c.at_end) << c.name;
  }
}

}  // namespace
}  // namespace wendle::testing
