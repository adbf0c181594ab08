// End-to-end: the teapot and deps tools against our own repository client,
// Debian's tclsh and tcllib, and a repository served over HTTP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "support/failure.h"
#include "support/files.h"
#include "support/os.h"
#include "support/process.h"
#include "support/util.h"
#include "testutil.h"

extern char** environ;

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

std::string Chop(const std::string& text) { return text.substr(0, text.find_last_not_of('\n') + 1); }

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A static web server (python's http.server) on a free local port, serving
// one directory; stopped with the test.
class WebServer {
 public:
  explicit WebServer(const std::string& dir) : port_(FreePort()) {
    std::string port = std::to_string(port_);
    std::vector<std::string> args = {"python3", "-m", "http.server", port, "--bind", "127.0.0.1", "--directory", dir};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 100 && pid_ > 0 && !Accepts(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~WebServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0 && Accepts(port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// A home with the client's state in ~/.teapot and the client configured.
// The Tcl shell that the repository is linked to is a wrapper around
// Debian's tclsh whose auto_path begins with ~/tcllib, so that the link
// lands there, root or not.
struct RepositoryCli : ::testing::Test {
  RepositoryCli() {
    teacup = SourceDir() + "/tools/teacup";
    debian_tclsh = fs::canonical(os::PathFind("tclsh", CurrentEnviron(), "/")).string();
    tclsh = cli.home / "bin/tclsh";
    cli.home.Write("bin/tclsh", "#!/bin/sh\nTCLLIBPATH=\"" + cli.home / "tcllib" + "${TCLLIBPATH:+ $TCLLIBPATH}\" exec " +
                                    debian_tclsh + " \"$@\"\n");
    fs::permissions(tclsh, fs::perms::owner_all);
    cli.env["TEACUP_HOME"] = cli.home / ".teapot";
    cli.env["TEACUP_BASEKITS"] = cli.home / "kits";
    cli.env["PATH"] = "/usr/bin:/bin";
    cli.home.Write("appdata/wendle.config", "parm helper.teacup " + teacup + "\nparm helper.tclsh " + tclsh + "\n");
  }
  // Runs a program as the user would, outside wendle, with the test's
  // environment; output merged.
  ProcessResult Exec(const Words& argv, const std::string& cwd = "") const {
    Environ env = CurrentEnviron();
    env.erase("TCLLIBPATH");
    env["HOME"] = cli.home.path();
    for (const auto& [k, v] : cli.env) env[k] = v;
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = &env;
    spec.cwd = cwd;
    spec.streams = Streams::kMerged;
    return RunProcess(spec);
  }
  // Starts a program as Exec runs it, without waiting: its pid, output
  // discarded.
  pid_t Spawn(const Words& argv) const {
    Environ env = CurrentEnviron();
    env.erase("TCLLIBPATH");
    env["HOME"] = cli.home.path();
    for (const auto& [k, v] : cli.env) env[k] = v;
    return StartProgram(argv, env, true);
  }
  // The exit status of a spawned program (128 + signal when killed).
  static int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Runs the client directly, as a test's own setup step.
  std::string Client(const Words& args) const {
    Words argv = {teacup};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = Exec(argv);
    if (!r.ok()) throw Failure("CLIENT", Chop(r.out));
    return Chop(r.out);
  }
  CliResult Run(const Words& args, bool in_project = false) {
    cli.cwd = in_project ? cli.home / "demo" : cli.home.path();
    return cli.Run(args);
  }
  // A package directory with teapot.txt, packed by our generator into dir.
  std::string Pack(const std::string& name, const std::string& version, const std::string& body,
                   const std::string& meta = "", const std::string& dir = "out") {
    std::string src = "src/" + name + "-" + version;
    cli.home.Write(src + "/pkgIndex.tcl",
                   "package ifneeded " + name + " " + version + " [list source [file join $dir " + name + ".tcl]]\n");
    cli.home.Write(src + "/" + name + ".tcl", body + "package provide " + name + " " + version + "\n");
    cli.home.Write(src + "/teapot.txt", "Package " + name + " " + version + "\n" + meta);
    ProcessResult r = Exec({SourceDir() + "/tools/teapot-pkg", "generate", "-t", "zip", "-o", cli.home / dir, cli.home / src});
    EXPECT_TRUE(r.ok()) << r.out;
    return cli.home / (dir + "/package-" + name + "-" + version + "-tcl.zip");
  }
  // The client's own repository as the default one, linked to the shell.
  std::string MakeDefault() {
    std::string own = cli.home / "appdata/teapot";
    Client({"create", own});
    Client({"default", own});
    Client({"link", "make", own, tclsh});
    return own;
  }
  // What a Tcl script prints in the given shell.
  std::string TclOut(const std::string& shell, const std::string& script) const {
    cli.home.Write("query.tcl", script + "\n");
    return Chop(Exec({shell, cli.home / "query.tcl"}).out);
  }
  std::string TcllibVersion() const { return TclOut(debian_tclsh, "puts [package require json]"); }

  Cli cli;
  std::string teacup, debian_tclsh, tclsh;
};

TEST_F(RepositoryCli, TheDefaultPublicRepositoryIsWhatTheShellLoadsAndTheInstalledBasekits) {
  std::string version = TcllibVersion();
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(Client({"list", "--as", "csv", "--is", "package", "json"}),
            "entity,name,version,platform\npackage,json," + version + ",tcl");

  // A stand-in basekit installed beside the client, and a shared library
  // that is not one.
  cli.home.Write("kits/base-tcl8.6-thread", "#!/bin/sh\necho basekit\n");
  fs::permissions(cli.home / "kits/base-tcl8.6-thread", fs::perms::owner_all);
  cli.home.Write("kits/base-tk8.6-thread.so", "not a basekit");
  std::string patchlevel = TclOut(tclsh, "puts [info patchlevel]");
  std::string platform = TclOut(tclsh, "package require platform; puts [platform::identify]");
  CliResult r = Run({"basekit", "list", "-source", "web"});
  size_t row = r.out.find("\n" + platform + "  " + patchlevel + " ");
  ASSERT_NE(row, std::string::npos) << r.out;
  EXPECT_EQ(Split(r.out.substr(row + 1), '\n')[0].find("  base-tcl-thread  tcl    web"),
            platform.size() + 2 + 7) << r.out;
  EXPECT_EQ(r.out.find("base-tk"), std::string::npos) << r.out;
  r = Run({"basekit", "get", "base-tcl-thread", "*", "*"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string cached = "appdata/basekits/application-base-tcl-thread-" + patchlevel + "-" + platform;
  EXPECT_EQ(cli.home.Read(cached), "#!/bin/sh\necho basekit\n");

  // Those for other platforms are offered for the platforms in their names;
  // a name with anything after the platform is no basekit.
  for (const char* name : {"base-tk8.6-thread-win32-x86_64.exe", "base-tcl8.6-thread-linux-unknown-aarch64",
                           "base-tcl8.6-thread-win32-x86_64.exe.old"}) {
    cli.home.Write(std::string("kits/") + name, "#!/bin/sh\necho basekit\n");
    fs::permissions(cli.home / (std::string("kits/") + name), fs::perms::owner_all);
  }
  Words listed = Split(Client({"list", "--as", "csv", "--is", "application", "--all-platforms"}), '\n');
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (Words {"application,base-tcl-thread," + patchlevel + ",linux-unknown-aarch64",
                            "application,base-tcl-thread," + patchlevel + "," + platform,
                            "application,base-tk-thread," + patchlevel + ",win32-x86_64",
                            "entity,name,version,platform"}));
}

// The whole loop: fix, the script run as it says, deps update from the
// shell's own packages (json) and from a repository served over HTTP
// (greet, which requires json), then run, test, shell and a plain tclsh.
TEST_F(RepositoryCli, FixDepsUpdateThenEveryShellLoadsThePackages) {
  Client({"create", cli.home / "public"});
  Client({"add", cli.home / "public",
          Pack("greet", "1.0", "package require json\nproc greet {} {return [json::json2dict {{\"hi\": \"there\"}}]}\n",
               "Meta require json\n")});
  WebServer web(cli.home / "public");
  ASSERT_TRUE(web.ok());
  cli.env["TEACUP_REMOTE"] = web.url();

  ASSERT_EQ(Run({"new", "app", "demo", "demo"}).status, 0);
  cli.home.Write("demo/project.wendle", cli.home.Read("demo/project.wendle") + "require json 1.2\nrequire greet 1.0\n");
  cli.home.Write("demo/lib/app_demo/main.tcl",
                 cli.home.Read("demo/lib/app_demo/main.tcl") +
                     "package require greet\nproc ::app_demo::main {argv} { puts [greet] }\n");
  cli.home.Write("demo/test/app_demo/app_demo.test",
                 "package require tcltest 2.3\nnamespace import ::tcltest::test\npackage require greet\n"
                 "test greet-1.1 {greets} -body { greet } -result {hi there}\n"
                 "::tcltest::cleanupTests\n");

  std::string own = cli.home / "appdata/teapot";
  EXPECT_EQ(Run({"teapot", "fix"}).status, 0);
  ProcessResult script = Exec({"/bin/sh", cli.home / "appdata/fixteapot"});
  EXPECT_TRUE(script.ok()) << script.out;
  EXPECT_NE(Run({"teapot"}).out.find("    Linked?    Yes\n"), std::string::npos);

  EXPECT_EQ(Run({"deps", "update"}, true).out,
            "Updating required dependencies...\nInstalling json 1.2\nInstalling greet 1.0\n\nUpdated 2 package(s).\n\n");
  EXPECT_EQ(Run({"teapot", "list"}).out,
            "\n"
            "Entity Type Name  Version Platform\n"
            "----------- ----- ------- --------\n"
            "package     greet 1.0     tcl     \n"
            "package     json  " + TcllibVersion() + std::string(8 - TcllibVersion().size(), ' ') + "tcl     \n\n");
  // Unpacked, as Tcl's package search and the wrapper read them.
  for (const char* file : {"greet-1.0-tcl/pkgIndex.tcl", "greet-1.0-tcl/teapot.txt", "greet-1.0-tcl/greet.tcl"})
    EXPECT_TRUE(fs::is_regular_file(own + "/package/" + file)) << file;

  CliResult r = Run({"run"}, true);
  EXPECT_EQ(r.out, "hi there\n\n");
  r = Run({"test"}, true);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("app_demo:      \tTotal\t1\tPassed\t1\tSkipped\t0\tFailed\t0\n"), std::string::npos) << r.out;
  cli.home.Write("console/tkcon", "puts [open $env(HOME)/console.log w] [package require greet]/[greet]\n");
  r = Run({"config", "set", "helper.tkcon", cli.home / "console/tkcon"}, true);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Run({"shell"}, true).status, 0);
  EXPECT_EQ(cli.home.Read("console.log"), "1.0/hi there\n");
  cli.home.Write("plain.tcl", "puts [package require greet]/[package require json]\n");
  ProcessResult plain = Exec({tclsh, cli.home / "plain.tcl"});
  EXPECT_EQ(plain.out, "1.0/" + TcllibVersion() + "\n");

  // Removing what greet needs says so; the refresh installs it again.
  EXPECT_EQ(Run({"deps", "refresh", "json"}, true).out,
            "Refreshing required dependencies...\n"
            "Removed package json " + TcllibVersion() + " tcl\n"
            "Warning: greet 1.0 requires json, which is no longer installed\n\n"
            "Refreshing json 1.2\n\n"
            "Refreshed 1 package(s).\n\n");
}

// The client on its own, from a repository directory: requirements of
// requirements, each once, cycles stopped, newest satisfying version.
TEST_F(RepositoryCli, InstallFollowsRequirements) {
  std::string own = MakeDefault();
  Client({"create", cli.home / "public"});
  cli.env["TEACUP_REMOTE"] = cli.home / "public";
  Client({"add", cli.home / "public", Pack("app", "1.0", "", "Meta require {lib 1.1} json\n")});
  Client({"add", cli.home / "public", Pack("lib", "1.1", "", "Meta require app\n")});
  Client({"add", cli.home / "public", Pack("lib", "1.4", "", "Meta require {app -version 1.0}\n")});
  Client({"add", cli.home / "public", Pack("lib", "2.0", "")});
  Client({"add", cli.home / "public", Pack("broken", "1.0", "", "Meta require {missing 2.0}\n")});

  EXPECT_EQ(Client({"install", "app", "1.0"}),
            "Installed package json " + TcllibVersion() + " tcl\nInstalled package lib 1.4 tcl\nInstalled package app 1.0 tcl");
  EXPECT_EQ(Client({"list", "--as", "csv", "--at-default"}),
            "entity,name,version,platform\npackage,app,1.0,tcl\npackage,json," + TcllibVersion() +
                ",tcl\npackage,lib,1.4,tcl");

  // A missing requirement stops the installation before anything is installed.
  cli.home.Write("demo/project.wendle", "project demo 1.0 \"Demo\"\nrequire broken 1.0\n");
  CliResult r = Run({"deps", "update"}, true);
  EXPECT_EQ(Split(r.out, '\n')[2],
            "Cannot install broken 1.0: broken 1.0 requires missing 2.0, which no public "
            "repository offers");
  EXPECT_FALSE(fs::exists(own + "/package/broken-1.0-tcl"));
}

// The shell's own packages carry no teapot.txt: what their files require
// (here alpha needs beta and, through a file it sources, gamma) is installed
// with them and written into their teapot.txt, so that the wrapper takes it
// into a kit too; what no repository offers, or alpha's own directory
// provides, or a comment names, is left out.
TEST_F(RepositoryCli, InstallOfAShellPackageTakesWhatItsFilesRequire) {
  std::string own = MakeDefault();
  cli.home.Write("tcllib/alpha/pkgIndex.tcl",
                 "package ifneeded alpha 1.0 [list source [file join $dir alpha.tcl]]\n"
                 "package ifneeded alpha::util 1.0 [list source [file join $dir util.tcl]]\n");
  cli.home.Write("tcllib/alpha/alpha.tcl",
                 "package require Tcl 8.5\npackage require beta 1.0\npackage require alpha::util\n"
                 "if {[catch {package require alphac}]} {\n"
                 "    source [file join [file dirname [info script]] more.tcl]\n}\n"
                 "# package require commented\npackage provide alpha 1.0\n");
  cli.home.Write("tcllib/alpha/more.tcl", "package require -exact gamma 2.0\n");
  cli.home.Write("tcllib/alpha/util.tcl", "package provide alpha::util 1.0\n");
  cli.home.Write("tcllib/beta/pkgIndex.tcl", "package ifneeded beta 1.2 [list source [file join $dir beta.tcl]]\n");
  cli.home.Write("tcllib/beta/beta.tcl", "package provide beta 1.2\n");
  cli.home.Write("tcllib/gamma/pkgIndex.tcl", "package ifneeded gamma 2.0 [list source [file join $dir gamma.tcl]]\n");
  cli.home.Write("tcllib/gamma/gamma.tcl", "package require beta\npackage provide gamma 2.0\n");
  cli.home.Write("tcllib/commented/pkgIndex.tcl", "package ifneeded commented 1.0 {package provide commented 1.0}\n");

  EXPECT_EQ(Client({"install", "alpha", "1.0"}),
            "Installed package gamma 2.0 tcl\nInstalled package beta 1.2 tcl\nInstalled package alpha 1.0 tcl");
  EXPECT_EQ(cli.home.Read("appdata/teapot/package/alpha-1.0-tcl/teapot.txt"),
            "Package alpha 1.0\nMeta platform tcl\nMeta require {beta 1.0}\nMeta require {gamma 2.0}\n");
  EXPECT_EQ(cli.home.Read("appdata/teapot/package/gamma-2.0-tcl/teapot.txt"),
            "Package gamma 2.0\nMeta platform tcl\nMeta require beta\n");

  cli.home.Write("app/main.tcl", "package require alpha\n");
  ProcessResult r = Exec({WENDLE_TCLAPP, "main.tcl", "-archive", own, "-follow", "-pkgref", "alpha 1.0", "-out",
                          cli.home / "app.kit"},
                         cli.home / "app");
  ASSERT_TRUE(r.ok()) << r.out;
  r = Exec({"unzip", "-Z1", cli.home / "app.kit"});
  for (const char* file : {"lib/alpha1.0/more.tcl", "lib/beta1.2/beta.tcl", "lib/gamma2.0/gamma.tcl"})
    EXPECT_NE(r.out.find(std::string(file) + "\n"), std::string::npos) << file << "\n" << r.out;
}

// An index that sources the indexes of its modules, as Debian's tklib has
// one: each module is offered, with its own directory as the package (a
// "return" in one module's index, or a failure, does not hide the next).
TEST_F(RepositoryCli, ModulesThatAnIndexSourcesAreOffered) {
  std::string own = MakeDefault();
  cli.home.Write("tcllib/bundle/pkgIndex.tcl",
                 "set maindir $dir\n"
                 "foreach m {one bad two} { set dir [file join $maindir $m]; source [file join $dir pkgIndex.tcl] }\n"
                 "source [file join $maindir other.tcl]\n");
  cli.home.Write("tcllib/bundle/one/pkgIndex.tcl",
                 "if {![package vsatisfies [package provide Tcl] 8.5]} {return}\n"
                 "package ifneeded one 1.0 [list source [file join $dir one.tcl]]\nreturn\n");
  cli.home.Write("tcllib/bundle/one/one.tcl", "package provide one 1.0\n");
  cli.home.Write("tcllib/bundle/bad/pkgIndex.tcl", "exec rm -rf /\n");
  cli.home.Write("tcllib/bundle/two/pkgIndex.tcl", "package ifneeded two 2.0 [list source [file join $dir two.tcl]]\n");
  cli.home.Write("tcllib/bundle/two/two.tcl", "package provide two 2.0\n");
  cli.home.Write("tcllib/bundle/other.tcl", "package ifneeded three 3.0 {}\n");

  EXPECT_EQ(Client({"list", "--as", "csv", "--is", "package", "one"}), "entity,name,version,platform\npackage,one,1.0,tcl");
  EXPECT_EQ(Client({"list", "--as", "csv", "--is", "package", "three"}), "entity,name,version,platform");
  EXPECT_EQ(Client({"install", "two", "2.0"}), "Installed package two 2.0 tcl");
  EXPECT_TRUE(fs::is_regular_file(own + "/package/two-2.0-tcl/two.tcl"));
  EXPECT_FALSE(fs::exists(own + "/package/two-2.0-tcl/one"));
}

// File names are stored as they are on disk, whatever the locale says: in
// the C locale Tcl takes names for Latin-1, which once doubled the UTF-8 of
// a name in the zip.
TEST_F(RepositoryCli, PackedFileNamesKeepTheirBytesInTheCLocale) {
  std::string own = MakeDefault();
  cli.env["LC_ALL"] = "C";
  cli.home.Write("src/intl-1.0/gr\xc3\xbc\xc3\x9f" "e.tcl", "package provide intl 1.0\n");
  cli.home.Write("src/intl-1.0/raw\xff.tcl", "\n");
  std::string zip = Pack("intl", "1.0", "");
  ProcessResult r = Exec({"python3", "-c",
                          "import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                          "print(i.filename.encode('utf-8', 'surrogateescape') if i.flag_bits & 0x800 "
                          "else i.filename.encode('cp437'))",
                          zip});
  EXPECT_NE(r.out.find("b'gr\\xc3\\xbc\\xc3\\x9fe.tcl'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("b'raw\\xff.tcl'\n"), std::string::npos) << r.out;
  EXPECT_EQ(Client({"install", zip}), "Installed package intl 1.0 tcl");
  EXPECT_TRUE(fs::is_regular_file(own + "/package/intl-1.0-tcl/gr\xc3\xbc\xc3\x9f" "e.tcl"));
}

// The names in dir, hidden ones too, sorted and separated by spaces.
std::string Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return Join(names, " ");
}

// What a killed run left in the repository is settled by the next run that
// changes it: a half-unpacked package goes; a package moved aside comes back
// while the index lists it and nothing took its place, and goes otherwise;
// an entry whose directory is gone leaves the index, and an installed
// package that the index lacks joins it.
TEST_F(RepositoryCli, TheNextChangeSettlesWhatAKilledRunLeft) {
  std::string own = MakeDefault();
  for (const char* name : {"back", "done", "gone", "unlisted"}) Client({"install", Pack(name, "1.0", "")});
  std::string pkg = own + "/package/";
  std::string dead = "999999999";
  fs::rename(pkg + "back-1.0-tcl", pkg + ".back-1.0-tcl.old" + dead);
  fs::copy(pkg + "done-1.0-tcl", pkg + ".done-1.0-tcl.old" + dead);
  fs::remove_all(pkg + "gone-1.0-tcl");
  std::string index = cli.home.Read("appdata/teapot/teapot.index");
  size_t line = index.find("package\tunlisted\t");
  cli.home.Write("appdata/teapot/teapot.index", index.erase(line, index.find('\n', line) + 1 - line));
  // Half unpacked (by this client and by its earlier versions), a removal
  // killed after the index was written, an index half written.
  for (const std::string& stray : {pkg + ".half-1.0-tcl.tmp" + dead + "/half.tcl",
                                   pkg + ".removed-1.0-tcl.old" + dead + "/pkgIndex.tcl",
                                   pkg + ".half-1.0-tcl." + dead + ".tmp/half.tcl",
                                   own + "/.teapot.index.tmp" + dead})
    cli.home.Write(stray.substr(cli.home.path().size() + 1), "partial");

  EXPECT_EQ(Client({"install", Pack("next", "1.0", "")}), "Installed package next 1.0 tcl");
  EXPECT_EQ(Listing(pkg), "back-1.0-tcl done-1.0-tcl next-1.0-tcl unlisted-1.0-tcl");
  EXPECT_EQ(Listing(own), "package teapot.index teapot.links teapot.lock teapot.repository");
  EXPECT_EQ(Client({"list", "--as", "csv", "--at-default"}),
            "entity,name,version,platform\npackage,back,1.0,tcl\npackage,done,1.0,tcl\npackage,next,1.0,tcl\n"
            "package,unlisted,1.0,tcl");
  EXPECT_TRUE(fs::is_regular_file(pkg + "back-1.0-tcl/back.tcl"));
  EXPECT_EQ(cli.home.Read("appdata/teapot/package/unlisted-1.0-tcl/teapot.txt"), "Package unlisted 1.0\n");
}

// A SIGKILL at any moment of a reinstallation leaves the old or the new
// version (in place, or moved aside for the next run to move back), never
// none; the next change settles it.  A SIGTERM at any moment leaves one of
// them in place and listed at once, and nothing else.
TEST_F(RepositoryCli, AKilledReinstallLeavesTheOldOrTheNewVersion) {
  std::string own = MakeDefault();
  std::string pkg = own + "/package/";
  // Files enough that unpacking them takes most of the installation.
  for (int i = 0; i < 300; ++i) cli.home.Write("src/twice-1.0/data/f" + std::to_string(i), "data\n");
  Words zips = {Pack("twice", "1.0", "set v one\n", "", "one"), Pack("twice", "1.0", "set v two\n", "", "two")};
  Client({"install", zips[0]});
  const std::string listed = "entity,name,version,platform\npackage,twice,1.0,tcl";
  const std::string files = "data pkgIndex.tcl teapot.txt twice.tcl";
  std::mt19937 random(20);
  for (int sig : {SIGKILL, SIGTERM}) {
    for (int i = 0; i < 30; ++i) {
      SCOPED_TRACE(std::to_string(sig) + " " + std::to_string(i));
      pid_t pid = Spawn({teacup, "install", zips[i % 2]});
      // An installation takes about a tenth of a second here.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
      kill(pid, sig);
      int status = Reap(pid);
      if (sig == SIGTERM) {
        EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status;
        EXPECT_EQ(Listing(pkg), "twice-1.0-tcl");
        EXPECT_EQ(Listing(pkg + "twice-1.0-tcl"), files);
        EXPECT_EQ(Listing(pkg + "twice-1.0-tcl/data").size(), Listing(cli.home / "src/twice-1.0/data").size());
        EXPECT_EQ(Listing(own), "package teapot.index teapot.links teapot.lock teapot.repository");
        EXPECT_EQ(Client({"list", "--as", "csv", "--at-default"}), listed);
        continue;
      }
      bool kept = fs::is_regular_file(pkg + "twice-1.0-tcl/twice.tcl");
      for (const auto& e : fs::directory_iterator(pkg))
        kept |= StartsWith(e.path().filename().string(), ".twice-1.0-tcl.old") &&
                fs::is_regular_file(e.path() / "twice.tcl");
      EXPECT_TRUE(kept) << Listing(pkg);
      Client({"remove", "--is", "package", "other"});
      EXPECT_EQ(Listing(pkg), "twice-1.0-tcl");
      EXPECT_EQ(Listing(pkg + "twice-1.0-tcl"), files);
      EXPECT_EQ(Client({"list", "--as", "csv", "--at-default"}), listed);
    }
  }
}

// Eight packages in a public repository, and eight projects that each
// require two of them, overlapping: what runs at the same time install.
struct ParallelRepositoryCli : RepositoryCli {
  ParallelRepositoryCli() {
    own = MakeDefault();
    pkg = own + "/package/";
    Client({"create", cli.home / "public"});
    cli.env["TEACUP_REMOTE"] = cli.home / "public";
    for (int i = 0; i < 8; ++i) {
      std::string name = "p" + std::to_string(i);
      zips.push_back(Pack(name, "1.0", ""));
      Client({"add", cli.home / "public", zips.back()});
      all += "\npackage," + name + ",1.0,tcl";
      cli.home.Write("proj" + std::to_string(i) + "/project.wendle",
                     "project proj 1.0 \"Demo\"\nrequire " + name + " 1.0\nrequire p" + std::to_string((i + 1) % 8) +
                         " 1.0\n");
    }
  }
  // Each package listed once and installed in full.
  void CheckFull(int round) const {
    EXPECT_EQ(Client({"list", "--as", "csv", "--at-default"}), all) << round;
    for (int i = 0; i < 8; ++i) {
      std::string name = "p" + std::to_string(i);
      EXPECT_EQ(Listing(pkg + name + "-1.0-tcl"), name + ".tcl pkgIndex.tcl teapot.txt") << round;
    }
  }
  // Empties the repository: by eight removals at once every few rounds,
  // by hand, which is quicker, in the others.
  void Empty(int round, int every) const {
    if (round % every != 0) {
      fs::remove_all(pkg);
      cli.home.Write("appdata/teapot/teapot.index", "");
      return;
    }
    std::vector<pid_t> pids;
    for (int i = 0; i < 8; ++i) pids.push_back(Spawn({teacup, "remove", "--is", "package", "p" + std::to_string(i)}));
    for (pid_t pid : pids) EXPECT_EQ(Reap(pid), 0) << round;
    EXPECT_EQ(Client({"list", "--as", "csv", "--at-default"}), "entity,name,version,platform") << round;
    EXPECT_EQ(Listing(pkg), "") << round;
  }
  std::string own, pkg, all = "entity,name,version,platform";
  Words zips;
};

// Installations at the same time take turns on the repository: after every
// round of eight at once each package is listed once and installed in full,
// and after eight removals at once none is left.
TEST_F(ParallelRepositoryCli, InstallsTakeTurns) {
  for (int round = 0; round < 50; ++round) {
    std::vector<pid_t> pids;
    for (const auto& zip : zips) pids.push_back(Spawn({teacup, "install", zip}));
    for (pid_t pid : pids) EXPECT_EQ(Reap(pid), 0) << round;
    CheckFull(round);
    Empty(round, 5);
  }
}

// The same for eight deps updates at once of projects whose requirements
// overlap.  Each round costs a few seconds of processor time (eight runs,
// each starting the client several times), so there are fewer rounds.
TEST_F(ParallelRepositoryCli, DepsUpdatesTakeTurns) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::unique_ptr<Cli::Started>> runs;
    for (int i = 0; i < 8; ++i) {
      cli.cwd = cli.home / ("proj" + std::to_string(i));
      runs.push_back(cli.Start({"deps", "update"}, cli.home / ("deps" + std::to_string(i) + ".log")));
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(runs[i]->Wait(), 0) << cli.home.Read("deps" + std::to_string(i) + ".log");
    CheckFull(round);
    Empty(round, 10);
  }
}

TEST_F(RepositoryCli, HttpRepositoryRefusesTamperedFilesAndStopsWhenUnreachable) {
  std::string own = MakeDefault();
  Client({"create", cli.home / "public"});
  Client({"add", cli.home / "public", Pack("greet", "1.0", "")});
  WebServer web(cli.home / "public");
  ASSERT_TRUE(web.ok());
  cli.env["TEACUP_REMOTE"] = web.url();
  cli.home.Write("demo/project.wendle", "project demo 1.0 \"Demo\"\nrequire greet 1.0\n");

  // The file on the server is not the one that was published.
  std::string zip = cli.home / "public/package/greet-1.0-tcl.zip";
  std::string bytes = ReadBinary(zip);
  bytes[bytes.size() / 2] ^= 1;
  WriteBinary(WriteScope(cli.home.path()), zip, bytes);
  CliResult r = Run({"deps", "update"}, true);
  EXPECT_NE(r.out.find("\nRefusing greet 1.0 tcl from " + web.url() + ": its SHA-256 is "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Client({"list", "--as", "csv", "--at-default"}), "entity,name,version,platform");
  EXPECT_FALSE(fs::exists(own + "/package/greet-1.0-tcl"));

  // Published again, in an index written before it gave sizes: installed,
  // and the download stays in the cache.
  Client({"add", cli.home / "public", Pack("greet", "1.0", "")});
  std::vector<std::string> fields = Split(Chop(cli.home.Read("public/teapot.index")), '\t');
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[6], std::to_string(fs::file_size(zip)));
  fields.erase(fields.begin() + 6);
  cli.home.Write("public/teapot.index", Join(fields, "\t") + "\n");
  EXPECT_EQ(Client({"install", "greet", "1.0"}), "Installed package greet 1.0 tcl");
  EXPECT_EQ(std::distance(fs::directory_iterator(cli.home / ".teapot/cache/files"), fs::directory_iterator()), 1);

  struct Case {
    std::string url, message;
  } cases[] = {
      {web.url() + "nothing/", "The repository " + web.url() + "nothing/ answered HTTP 404 for " + web.url() +
                                   "nothing/teapot.index"},
      {"http://127.0.0.1:" + std::to_string(FreePort()), "Cannot reach the repository http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    cli.env["TEACUP_REMOTE"] = c.url;
    try {
      Client({"install", "greet", "1.0"});
      ADD_FAILURE() << c.url;
    } catch (const Failure& f) {
      EXPECT_TRUE(StartsWith(f.message(), c.message)) << f.message();
    }
  }

  // A server that takes the connection and never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  cli.env["TEACUP_REMOTE"] = silent;
  cli.env["TEACUP_TIMEOUT"] = "2";
  auto start = std::chrono::steady_clock::now();
  r = Run({"deps", "refresh"}, true);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  EXPECT_NE(r.out.find("\nError installing greet 1.0: The repository " + silent + " did not answer within 2 seconds"),
            std::string::npos)
      << r.out;
  EXPECT_LT(seconds, 10);
}

// A server on 127.0.0.1 that answers the index from dir truthfully and the
// package files as mode says: "trickle" sends one byte every 0.4 s, "flood"
// sends more than any index gives, without a length, "long" announces 2 GiB.
// It serves for a minute at most and each answer ends within 90 s.
class HostileServer {
 public:
  HostileServer(const ScratchDir& home, const std::string& dir, const std::string& mode) : port_(FreePort()) {
    home.Write("hostile.py", R"(import os, socket, sys, time
port, root, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port))
s.listen(8)
s.settimeout(1)
end = time.time() + 60
while time.time() < end:
    try:
        c, _ = s.accept()
    except socket.timeout:
        continue
    try:
        c.settimeout(5)
        path = c.recv(65536).decode('latin-1').split(' ')[1]
        if path.endswith('/teapot.index'):
            body = open(os.path.join(root, 'teapot.index'), 'rb').read()
            c.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n' % len(body) + body)
        elif mode == 'trickle':
            c.sendall(b'HTTP/1.0 200 OK\r\n\r\n')
            start = time.time()
            while time.time() - start < 90:
                c.sendall(b'x')
                time.sleep(0.4)
        else:
            c.sendall(b'HTTP/1.0 200 OK\r\n' + (b'Content-Length: 2147483648\r\n' if mode == 'long' else b'') + b'\r\n')
            for i in range(1024):
                c.sendall(b'x' * 65536)
    except (OSError, IndexError):
        pass
    c.close()
)");
    std::vector<std::string> args = {"python3", home / "hostile.py", std::to_string(port_), dir, mode};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 100 && pid_ > 0 && !Accepts(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~HostileServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// A server that trickles or sends too much is cut off, by the stall timeout,
// the deadline or the size the index gives, with a message naming it;
// nothing of it is installed or kept.
TEST_F(RepositoryCli, HostileServersAreCutOff) {
  std::string own = MakeDefault();
  Client({"create", cli.home / "public"});
  Client({"add", cli.home / "public", Pack("greet", "1.0", "")});
  std::string size = std::to_string(fs::file_size(cli.home / "public/package/greet-1.0-tcl.zip"));
  cli.home.Write("demo/project.wendle", "project demo 1.0 \"Demo\"\nrequire greet 1.0\n");
  struct Case {
    std::string mode, timeout, deadline, message;
    bool deps;  // through wendle deps update, else the client alone
  } cases[] = {
      {"trickle", "2", "", "The repository {url} stalled: less than 1 KiB in 2 seconds ({file})", true},
      {"trickle", "30", "3", "The repository {url} did not finish sending {file} within 3 seconds", false},
      {"flood", "", "", "Refusing {file} from {url}: it is longer than the " + size + " bytes expected", false},
      {"long", "", "", "Refusing {file} from {url}: it is longer than the " + size + " bytes expected", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.timeout + " " + c.deadline);
    HostileServer server(cli.home, cli.home / "public", c.mode);
    ASSERT_TRUE(server.ok());
    cli.env["TEACUP_REMOTE"] = server.url();
    cli.env["TEACUP_TIMEOUT"] = c.timeout;
    cli.env["TEACUP_DEADLINE"] = c.deadline;
    std::string message = c.message;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{file}", server.url() + "package/greet-1.0-tcl.zip"},
                                     {"{url}", server.url()}})
      for (size_t at; (at = message.find(key)) != std::string::npos;) message.replace(at, key.size(), value);
    auto start = std::chrono::steady_clock::now();
    std::string said;
    if (c.deps) {
      CliResult r = Run({"deps", "update"}, true);
      EXPECT_EQ(r.status, 1);
      said = Split(r.out, '\n')[2];
    } else {
      ProcessResult r = Exec({teacup, "install", "greet", "1.0"});
      EXPECT_FALSE(r.ok());
      said = Chop(r.out);
    }
    EXPECT_EQ(said, message);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20);
    EXPECT_EQ(Client({"list", "--as", "csv", "--at-default"}), "entity,name,version,platform");
    EXPECT_EQ(Listing(own + "/package"), "");
    EXPECT_EQ(Listing(cli.home / ".teapot/cache"), "files");
    EXPECT_EQ(Listing(cli.home / ".teapot/cache/files"), "");
  }
}

// The name of a process's program, as the kernel keeps it ("" once it has ended).
std::string Command(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);  // a read error leaves the stream failed, the name empty
  return name;
}

// A SIGINT or SIGTERM ends the client, alone or under wendle, at once with
// the shell's status for it, in the middle of a download or of the wait for
// a lock another run holds (to install or to remove): the download and the
// processes it waited on go with it, no temporary stays, and the
// repository holds what it held.  What a SIGKILL left, the next download
// removes.
TEST_F(RepositoryCli, ASignalEndsTheClientWithoutStrays) {
  std::string own = MakeDefault();
  Client({"install", Pack("keep", "1.0", "")});
  Client({"create", cli.home / "public"});
  Client({"add", cli.home / "public", Pack("greet", "1.0", "")});
  cli.home.Write("demo/project.wendle", "project demo 1.0 \"Demo\"\nrequire greet 1.0\n");
  const std::string before = Listing(own + "/package") + "\n" + cli.home.Read("appdata/teapot/teapot.index");
  auto downloading = [&] { return !TempsBelow(cli.home / ".teapot/cache").empty(); };
  auto waiting_for_lock = [&] {
    for (int pid : ProcessesWithEnv("HOME=" + cli.home.path()))
      if (Command(pid) == "flock") return true;
    return false;
  };
  struct Case {
    int sig;
    bool locked;  // the lock is held, else the server trickles
    bool wendle;  // through wendle deps update, else the client alone
    bool remove;  // the client removes a package, else installs one
  } cases[] = {{SIGTERM, false, false, false}, {SIGINT, false, true, false}, {SIGINT, true, false, false},
               {SIGTERM, true, true, false},   {SIGTERM, true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.locked ? " locked" : " trickle") + (c.wendle ? " wendle" : " client") +
                 (c.remove ? " remove" : ""));
    // While the lock is held, a server that answers at once.
    std::optional<HostileServer> slow;
    std::optional<WebServer> quick;
    if (c.locked) {
      quick.emplace(cli.home / "public");
      ASSERT_TRUE(quick->ok());
      cli.env["TEACUP_REMOTE"] = quick->url();
    } else {
      slow.emplace(cli.home, cli.home / "public", "trickle");
      ASSERT_TRUE(slow->ok());
      cli.env["TEACUP_REMOTE"] = slow->url();
    }
    int lock = -1;
    if (c.locked) {
      lock = ::open((own + "/teapot.lock").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    auto ready = c.locked ? std::function<bool()>(waiting_for_lock) : std::function<bool()>(downloading);
    int status = -1;
    std::vector<int> left;
    if (c.wendle) {
      cli.cwd = cli.home / "demo";
      Cli::Interrupted run = cli.Interrupt({"deps", "update"}, c.sig, ready);
      ASSERT_TRUE(run.ready) << run.log;
      status = run.status;
      left = run.left;
    } else {
      pid_t pid = c.remove ? Spawn({teacup, "remove", "--is", "package", "keep"})
                           : Spawn({teacup, "install", "greet", "1.0"});
      bool seen = false;
      for (int i = 0; i < 20000 && !(seen = ready()); ++i) ::usleep(1000);
      ASSERT_TRUE(seen);
      ::kill(pid, c.sig);
      status = Reap(pid);
      for (int i = 0; i < 100 && !(left = ProcessesWithEnv("HOME=" + cli.home.path())).empty(); ++i) ::usleep(10000);
    }
    if (lock >= 0) ::close(lock);
    EXPECT_EQ(status, 128 + c.sig);
    EXPECT_EQ(left, std::vector<int>{});
    for (int pid : left) ::kill(pid, SIGKILL);
    EXPECT_EQ(TempsBelow(cli.home.path()), Words{});
    EXPECT_EQ(Listing(own + "/package") + "\n" + cli.home.Read("appdata/teapot/teapot.index"), before);
  }
  // What a killed download left goes with the next download there, its
  // process ended and collected or not.
  const EndedProcesses ended;
  const pid_t gone = ended.gone, zombie = ended.zombie;
  const std::string dead = std::to_string(gone);
  fs::remove_all(cli.home / ".teapot/cache/files");  // so that the package is downloaded
  cli.home.Write(".teapot/cache/.index.tmp" + dead, "half an index");
  cli.home.Write(".teapot/cache/files/.0123abcd.tmp" + dead, "half a package");
  cli.home.Write(".teapot/cache/files/.4567abcd.tmp" + std::to_string(zombie), "half of another");
  WebServer quick(cli.home / "public");
  ASSERT_TRUE(quick.ok());
  cli.env["TEACUP_REMOTE"] = quick.url();
  Client({"install", "greet", "1.0"});
  ::waitpid(zombie, nullptr, 0);
  EXPECT_EQ(TempsBelow(cli.home / ".teapot"), Words{});
}

// Where the link cannot be written, the client names the directory.
TEST_F(RepositoryCli, LinkThatCannotBeWrittenNamesTheDirectory) {
  std::string own = cli.home / "own";
  Client({"create", own});
  // A shell whose only package directory lies below a plain file.
  cli.home.Write("blocked", "a file\n");
  cli.home.Write("bin/blocked-tclsh",
                 "#!/bin/sh\n# \\\nexec " + debian_tclsh + " \"$0\" \"$@\"\nset auto_path [list " + cli.home /
                     "blocked/lib" + " [info library]]\neval [read stdin]\n");
  fs::permissions(cli.home / "bin/blocked-tclsh", fs::perms::owner_all);
  try {
    Client({"link", "make", own, cli.home / "bin/blocked-tclsh"});
    ADD_FAILURE() << "linked";
  } catch (const Failure& f) {
    EXPECT_TRUE(StartsWith(f.message(), "Cannot link " + own + " to " + cli.home / "bin/blocked-tclsh" +
                                            ": cannot write the package index " + cli.home / "blocked/lib/wendle-teapot-"))
        << f.message();
  }
  EXPECT_EQ(Client({"link", "info", own}), "");
}

// Debian's own tclsh, linked for real under /usr/local/lib/tcltk, in a link
// directory of this run's own (named by its repository), removed after.
TEST_F(RepositoryCli, DebianTclshLoadsWhatIsLinked) {
  if (geteuid() != 0) GTEST_SKIP() << "linking Debian's tclsh writes below /usr/local/lib/tcltk: needs root";
  std::string own = cli.home / "own";
  Client({"create", own});
  Client({"default", own});
  Client({"install", Pack("wendletestpkg", "1.0", "")});
  bool parent_existed = fs::exists("/usr/local/lib/tcltk");
  std::string said = Client({"link", "make", own, debian_tclsh});
  size_t at = said.find("(package index ");
  ASSERT_NE(at, std::string::npos) << said;
  std::string index = said.substr(at + 15, said.size() - at - 16);
  // The link goes, and the directory for links too when this test made it.
  struct Cleanup {
    std::string dir;
    bool parent_existed;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
      if (!parent_existed) fs::remove(fs::path(dir).parent_path(), ec);
    }
  } cleanup{fs::path(index).parent_path().string(), parent_existed};
  EXPECT_TRUE(StartsWith(index, "/usr/local/lib/tcltk/wendle-teapot-")) << index;
  // Other runs may have links of their own there: ours is one of the lines.
  Words linked = Split(Client({"link", "info", debian_tclsh}), '\n');
  EXPECT_NE(std::find(linked.begin(), linked.end(), "Repository " + own), linked.end()) << Join(linked, "\n");
  EXPECT_EQ(Client({"link", "info", own}), "Shell " + debian_tclsh);
  cli.home.Write("plain.tcl", "puts [package require wendletestpkg]\n");
  EXPECT_EQ(Exec({debian_tclsh, cli.home / "plain.tcl"}).out, "1.0\n");
}

// The client on its own: what it refuses.
TEST_F(RepositoryCli, ClientRefusesUnsafeNamesAndCorruptIndexes) {
  Client({"create", cli.home / "mine"});
  Client({"default", cli.home / "mine"});
  Client({"create", cli.home / "public"});
  cli.env["TEACUP_REMOTE"] = cli.home / "public";
  cli.home.Write("kit", "kit\n");
  // A zip whose entry would land outside the package directory.
  ASSERT_TRUE(Exec({"python3", "-c",
                    "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); z.writestr('../evil.tcl','x'); z.close()",
                    cli.home / "package-evil-1.0-tcl.zip"})
                  .ok());
  struct Case {
    Words args;
    std::string message;
  };
  std::vector<Case> cases = {
      {{"add", cli.home / "public", cli.home / "kit", "application", "../../x", "1.0", "tcl"}, "Invalid name: \"../../x\""},
      {{"add", cli.home / "public", cli.home / "kit", "application", "x", "1.0", "a/b"}, "Invalid platform: \"a/b\""},
      {{"add", cli.home / "public", cli.home / "kit", "package", "x", "latest", "tcl"}, "Invalid version: \"latest\""},
      {{"get", "--is", "application", "--output", cli.home / "kits", "x", "1.0", ".."}, "Invalid platform: \"..\""},
      {{"install", "json", "1.3-2.0-3.0"}, "Invalid version requirement: \"1.3-2.0-3.0\""},
      {{"install", cli.home / "kit"}, "Cannot tell the package from the file name: kit "
                                      "(expected package-<name>-<version>-<platform>.zip)"},
      {{"install", cli.home / "package-evil-1.0-tcl.zip"},
       "Refusing the package zip " + cli.home / "package-evil-1.0-tcl.zip" + ": it holds the entry \"../evil.tcl\""},
      {{"default", cli.home / "proj"}, "Not a repository: " + cli.home / "proj"},
      {{"list", "--as", "json"}, "Unknown listing format: \"json\" (only csv)"},
      {{"link", "make", cli.home / "mine", "/bin/sh\nx"}, "Paths with tabs or line ends are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    try {
      Client(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), c.message);
    }
  }
  EXPECT_FALSE(fs::exists(cli.home / "evil.tcl"));
  // Nothing of the refused zip stays behind, not even a temporary directory.
  EXPECT_TRUE(!fs::exists(cli.home / "mine/package") || fs::is_empty(cli.home / "mine/package"));
  cli.home.Write("mine/teapot.index", "package\tx\t1.0\ttcl\tpackage/../../../etc/passwd\t-\t\n");
  EXPECT_THROW(Client({"remove", "--is", "package", "x"}), Failure);
  EXPECT_EQ(cli.home.Read("mine/teapot.index"), "package\tx\t1.0\ttcl\tpackage/../../../etc/passwd\t-\t\n");
  // A bad hash, and sizes that are no count of bytes, in either layout.
  std::string sha(64, 'a');
  for (const std::string& fields : {std::string("not-a-hash\t"), sha + "\t12a\t", sha + "\t-5\t", sha + "\t1234567890123456\t",
                                    sha + "\t12\t\t"}) {
    SCOPED_TRACE(fields);
    cli.home.Write("public/teapot.index", "package\tx\t1.0\ttcl\tpackage/x-1.0-tcl.zip\t" + fields + "\n");
    try {
      Client({"list", "--as", "csv"});
      ADD_FAILURE() << "listed";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), "Corrupt index in " + cli.home / "public" + ", line 1");
    }
  }
  cli.home.Write("public/teapot.index", "package\tx\t1.0\ttcl\tpackage/x-1.0-tcl.zip\t" + sha + "\t12\t\n");
  EXPECT_EQ(Client({"list", "--as", "csv", "x"}), "entity,name,version,platform\npackage,x,1.0,tcl");
}

}  // namespace
}  // namespace wendle::testing
