// End-to-end: executables for other platforms, built with `wendle build for`
// from the basekits that the build made, and run where they would run: the
// Windows ones under wine (the Tk one on an X server of its own), the ARM
// one under qemu.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "support/files.h"
#include "support/process.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// The application: its arguments, its own package, a tcllib package it
// requires, a data file wrapped with it, a date in a named zone and an
// exit status of its own.
const char* kMain = R"(package require json
namespace eval ::app_myapp {
    namespace export main
    variable here [file dirname [info script]]
}
proc ::app_myapp::main {argv} {
    variable here
    puts "args: [join $argv |]"
    puts "own: [package present app_myapp] [wendleinfo project]"
    puts "json: [dict get [json::json2dict {{"tool": "wendle", "n": [1, 2]}}] n]"
    set f [open [file join $here data.txt]]
    puts "data: [string trim [read $f]]"
    close $f
    puts "clock: [clock format 0 -timezone :Europe/Berlin -locale de -format {%A %d. %B %Y %H:%M %Z}]"
    exit 3
}
)";

const char* kExpected =
    "args: a|b c\n"
    "own: 0.0a0 demo\n"
    "json: 1 2\n"
    "data: wrapped data\n"
    "clock: Donnerstag 01. Januar 1970 01:00 CET\n";

// A GUI application: shows its window and says so.
const char* kGuiMain = R"(namespace eval ::app_myapp { namespace export main }
proc ::app_myapp::main {argv} {
    wm title . "Cross demo"
    ttk::label .l -text hello
    pack .l
    update
    puts "window: [wm title .] [winfo ismapped .] [tk windowingsystem]"
    after 200 {exit 0}
}
)";

std::string BuildDir() { return fs::path(WENDLE_BINARY).parent_path().string(); }

// The basekit of that name that the build made, or "" when it made none.
std::string CrossBasekit(const std::string& name) {
  const std::string path = BuildDir() + "/" + name;
  return fs::exists(path) ? path : "";
}

struct CrossBuild : ::testing::Test {
  CrossBuild() {
    tools = SourceDir() + "/tools";
    fs::create_directories(cli.home / "helpers");
    fs::create_symlink(WENDLE_TCLAPP, cli.home / "helpers/tclapp");
    cli.env["PATH"] = cli.home / "helpers" + ":" + tools + ":/usr/bin:/bin";
    cli.env["TEACUP_HOME"] = cli.home / "teacup";
    // The public repository offers the basekits found beside the client,
    // as an installed wendle has them; here they are in the build tree.
    cli.env["TEACUP_BASEKITS"] = BuildDir();
    EXPECT_TRUE(Exec({tools + "/teacup", "create", cli.home / "repo"}).ok());
    EXPECT_TRUE(Exec({tools + "/teacup", "default", cli.home / "repo"}).ok());
    EXPECT_EQ(cli.Run({"new", "app", "demo", "myapp"}).status, 0);
    cli.cwd = cli.home / "demo";
    fs::create_directories(cli.home / "wine");
  }
  ~CrossBuild() override {
    // wine's server outlives the program by a few seconds; stop it before
    // its prefix goes.
    if (fs::exists(cli.home / "wine/prefix")) Exec({"wineserver", "-k"});
  }
  // The project made an exe application (a GUI one when gui), with main.tcl.
  void App(const std::string& main, bool gui, const std::string& extra = "") {
    std::string text = cli.home.Read("demo/project.wendle");
    const std::string line = std::string("app myapp -exetype exe") + (gui ? " -gui" : "") + "\n";
    text.replace(text.find("app myapp\n"), 10, line);
    cli.home.Write("demo/project.wendle", text + extra);
    cli.home.Write("demo/lib/app_myapp/main.tcl", main);
    cli.home.Write("demo/lib/app_myapp/data.txt", "wrapped data\n");
  }
  ProcessResult Exec(const Words& argv, const std::string& cwd = "") const {
    Environ env = CurrentEnviron();
    env.erase("TCLLIBPATH");
    env.erase("DISPLAY");
    env["PATH"] = "/usr/bin:/bin";
    env["TEACUP_HOME"] = cli.home / "teacup";
    env["WINEPREFIX"] = cli.home / "wine/prefix";
    env["WINEDEBUG"] = "-all";
    // No Mono or Gecko to offer in a fresh prefix.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = &env;
    spec.cwd = cwd.empty() ? cli.cwd : cwd;
    spec.streams = Streams::kCapture;  // wine's own notes go to standard error
    return RunProcess(spec);
  }
  // tcllib's json, from the packages of the machine's tclsh, into the
  // project's repository.
  void InstallJson() const {
    ProcessResult r = Exec({tools + "/teacup", "install", "json", "1.2"});
    ASSERT_TRUE(r.ok()) << r.out << r.err;
  }
  // What the application prints from its sources under the machine's tclsh.
  std::string FromSources() const {
    ProcessResult r = Exec({"tclsh", cli.home / "demo/bin/myapp.tcl", "a", "b c"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_EQ(r.out, kExpected);
    return r.out;
  }
  // Fetches the basekits for the platforms and builds for the platform.
  void BuildFor(const std::string& fetch, const std::string& platform) {
    CliResult got = cli.Run({"basekit", "get", "base-*", "8.6.*", fetch});
    ASSERT_EQ(got.status, 0) << got.out;
    CliResult built = cli.Run({"build", "for", platform});
    ASSERT_EQ(built.status, 0) << built.out;
    EXPECT_NE(built.out.find("***** Build Completed Successfully *****"), std::string::npos) << built.out;
  }
  std::string FileType(const std::string& path) const { return Exec({"file", "-b", path}).out; }

  Cli cli;
  std::string tools;
};

std::string WithoutCr(std::string s) {
  std::erase(s, '\r');
  return s;
}

TEST_F(CrossBuild, WindowsConsoleAppRunsUnderWine) {
  if (CrossBasekit("base-tcl8.6-thread-win32-x86_64.exe").empty())
    GTEST_SKIP() << "built without the basekits for other platforms";
  if (!fs::exists("/usr/bin/wine")) GTEST_SKIP() << "wine is not installed; skipped";
  App(kMain, false, "require json 1.2\n");
  InstallJson();
  const std::string sources = FromSources();
  BuildFor("win32-*", "win32-x86_64");

  const std::string exe = cli.home / "demo/bin/myapp-0.0a0-win32-x86_64.exe";
  ASSERT_TRUE(fs::is_regular_file(exe));
  EXPECT_TRUE(StartsWith(FileType(exe), "PE32+ executable (console) x86-64")) << FileType(exe);
  ProcessResult zip = Exec({"unzip", "-tq", exe});
  EXPECT_TRUE(zip.ok()) << zip.out << zip.err;
  // Run from a copy outside the project, where no Tcl could help it.
  fs::create_directories(cli.home / "elsewhere");
  fs::copy_file(exe, cli.home / "elsewhere/myapp.exe");
  ProcessResult run = Exec({"wine", cli.home / "elsewhere/myapp.exe", "a", "b c"}, cli.home / "elsewhere");
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  EXPECT_EQ(WithoutCr(run.out), sources);
}

TEST_F(CrossBuild, WindowsGuiAppShowsItsWindowUnderWine) {
  if (CrossBasekit("base-tk8.6-thread-win32-x86_64.exe").empty())
    GTEST_SKIP() << "built without the basekits for other platforms";
  if (!fs::exists("/usr/bin/wine")) GTEST_SKIP() << "wine is not installed; skipped";
  if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed; skipped";
  App(kGuiMain, true);
  BuildFor("win32-*", "win32-*");
  const std::string exe = cli.home / "demo/bin/myapp-0.0a0-win32-x86_64.exe";
  EXPECT_TRUE(StartsWith(FileType(exe), "PE32+ executable (GUI) x86-64")) << FileType(exe);
  // xvfb-run -a takes the first free display from 99 on, which two tests
  // that start at once may both take: this one starts its search elsewhere.
  ProcessResult run = Exec({"xvfb-run", "-a", "-n", std::to_string(200 + getpid() % 500), "wine", exe});
  EXPECT_TRUE(run.ok()) << run.out << run.err;
  EXPECT_EQ(WithoutCr(run.out), "window: Cross demo 1 win32\n");
}

TEST_F(CrossBuild, ArmAppRunsUnderQemuBesideTheNativeOne) {
  if (CrossBasekit("base-tcl8.6-thread-linux-unknown-aarch64").empty())
    GTEST_SKIP() << "built without the basekits for other platforms";
  if (!fs::exists("/usr/bin/qemu-aarch64")) GTEST_SKIP() << "qemu-user is not installed; skipped";
  App(kMain, false, "require json 1.2\n");
  InstallJson();
  const std::string sources = FromSources();
  // 'linux-*' builds for every Linux platform with a basekit: this one too,
  // with the basekit of the environment.
  ASSERT_EQ(cli.Run({"config", "set", "helper.basekit.tcl", NativeBasekit()}).status, 0);
  BuildFor("linux-*", "linux-*");

  const std::string arm = cli.home / "demo/bin/myapp-0.0a0-linux-unknown-aarch64";
  EXPECT_TRUE(StartsWith(FileType(arm), "ELF 64-bit LSB executable, ARM aarch64")) << FileType(arm);
  ProcessResult run = Exec({"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", arm, "a", "b c"});
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  EXPECT_EQ(run.out, sources);

  std::string native;
  for (const auto& entry : fs::directory_iterator(cli.home / "demo/bin")) {
    const std::string name = entry.path().filename().string();
    if (StartsWith(name, "myapp-0.0a0-linux-") && name != "myapp-0.0a0-linux-unknown-aarch64") native = entry.path();
  }
  ASSERT_FALSE(native.empty());
  ProcessResult here = Exec({native, "a", "b c"});
  EXPECT_EQ(here.exit_code, 3) << here.out << here.err;
  EXPECT_EQ(here.out, sources);
}

// A GUI application for a platform without a Tk basekit stops before
// anything is built.
TEST_F(CrossBuild, GuiAppForArmHasNoBasekit) {
  if (CrossBasekit("base-tcl8.6-thread-linux-unknown-aarch64").empty())
    GTEST_SKIP() << "built without the basekits for other platforms";
  App(kGuiMain, true);
  ASSERT_EQ(cli.Run({"basekit", "get", "base-*", "8.6.*", "linux-unknown-aarch64"}).status, 0);
  CliResult r = cli.Run({"build", "for", "linux-unknown-aarch64"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "This project requires a Tk basekit, but no Tk\n"
            "basekit that meets your constraints was found on\n"
            "the local disk.  Use 'wendle basekit list' to see\n"
            "the basekits available from the 'net, and \n"
            "'wendle basekit get' to retrieve the one you need.\n");
  EXPECT_FALSE(fs::exists(cli.home / "demo/bin/myapp-0.0a0-linux-unknown-aarch64"));
}

}  // namespace
}  // namespace wendle::testing
