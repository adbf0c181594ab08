// End-to-end: the build tool with our own wrapper, package generator and
// basekit, and the products run as a user runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "archive/zip_reader.h"
#include "support/files.h"
#include "support/process.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// A new app project, built with our own repository client, whose default
// repository is made here.
struct BuildCli : ::testing::Test {
  // The order matters: the environment is set first so that every later command sees the same
  // client state, the repository exists before it is made the default, and the project is created
  // before it becomes the working directory. The checks are EXPECT because the ASSERT macros
  // return from the enclosing function, which a constructor does not allow.
  BuildCli() {
    tools = SourceDir() + "/tools";
    // The wrapper is built beside wendle; a directory of its own puts it on the PATH.
    std::filesystem::create_directories(cli.home / "helpers");
    std::filesystem::create_symlink(WENDLE_TCLAPP, cli.home / "helpers/tclapp");
    tclapp = WENDLE_TCLAPP;
    // The / operator binds tighter than +, so the helpers path is complete before the colon is
    // appended. The linked wrapper and our own client come before the system directories and are
    // therefore found first.
    cli.env["PATH"] = cli.home / "helpers" + ":" + tools + ":/usr/bin:/bin";
    cli.env["TEACUP_HOME"] = cli.home / "teacup";
    EXPECT_TRUE(Exec({tools + "/teacup", "create", cli.home / "repo"}).ok());
    EXPECT_TRUE(Exec({tools + "/teacup", "default", cli.home / "repo"}).ok());
    EXPECT_EQ(Wendle({"new", "app", "demo", "myapp"}).status, 0);
    // Both Wendle and Exec start their programs in cli.cwd, so from here on relative paths such as
    // main.tcl resolve inside the project.
    cli.cwd = cli.home / "demo";
  }
  CliResult Wendle(const Words& args) const { return cli.Run(args); }
  // Runs a program outside wendle, in the project, with standard output captured.
  ProcessResult Exec(const Words& argv) const {
    // The environment starts from the test process's own, not from cli.env, so changes a test
    // makes to cli.env do not reach programs run here. TCLLIBPATH is dropped so that a shell
    // cannot pick up packages from a directory the developer has set. The tools directory is not
    // on this PATH, which is why callers give absolute paths for our tools, while TEACUP_HOME
    // matches the one wendle gets.
    Environ env = CurrentEnviron();
    env.erase("TCLLIBPATH");
    env["PATH"] = "/usr/bin:/bin";
    env["TEACUP_HOME"] = cli.home / "teacup";
    ProcessSpec spec;
    spec.argv = argv;
    // The spec holds only a pointer to the local env, which stays alive because RunProcess returns
    // the finished result before this function ends.
    spec.env = &env;
    spec.cwd = cli.cwd;
    spec.streams = Streams::kMerged;
    return RunProcess(spec);
  }
  // Tests append to this text and write it back, so lines add up over a test: a second
  // SetProject(Project() + ...) keeps the requirements added by the first.
  std::string Project() const { return cli.home.Read("demo/project.wendle"); }
  void SetProject(const std::string& text) const { cli.home.Write("demo/project.wendle", text); }
  // The names and teapot.txt of a package zip, as tcllib's decoder reads it.
  std::string ZipSummary(const std::string& zip) const {
    // The script lies in the home directory, beside the project rather than in it, so no build can
    // pack it. Its output is one line of sorted names followed by the text of teapot.txt.
    cli.home.Write("unzip.tcl",
                   "package require zipfile::decode\n"
                   "zipfile::decode::open [lindex $argv 0]\n"
                   "set z [zipfile::decode::archive]\n"
                   "puts [lsort [zipfile::decode::files $z]]\n"
                   "puts [zipfile::decode::getfile $z teapot.txt]\n");
    return Exec({"tclsh", cli.home / "unzip.tcl", zip}).out;
  }

  Cli cli;
  std::string tools;
  std::string tclapp;
};

TEST_F(BuildCli, KitsLibrariesAndPackagesFromTheRepository) {
  // An outside package, packed by the generator and installed by the client.
  cli.home.Write("src/somepkg/pkgIndex.tcl", "package ifneeded somepkg 2.3.1 [list source [file join $dir somepkg.tcl]]\n");
  cli.home.Write("src/somepkg/somepkg.tcl", "package provide somepkg 2.3.1\nnamespace eval somepkg {}\nproc somepkg::greet {} {return \"hi from somepkg\"}\n");
  cli.home.Write("src/somepkg/teapot.txt", "Package somepkg 2.3.1\nMeta platform tcl\n");
  ProcessResult packed = Exec({tools + "/teapot-pkg", "generate", "-t", "zip", "-o", cli.home / "out", cli.home / "src/somepkg"});
  ASSERT_TRUE(packed.ok()) << packed.out;
  EXPECT_EQ(packed.out, "Package somepkg 2.3.1 (tcl): 3 files\nWrote " + (cli.home / "out/package-somepkg-2.3.1-tcl.zip") + "\n");
  ProcessResult installed = Exec({tools + "/teacup", "install", cli.home / "out/package-somepkg-2.3.1-tcl.zip"});
  ASSERT_TRUE(installed.ok()) << installed.out;

  SetProject(Project() + "provide mylib\nrequire somepkg 2.3\n");
  cli.home.Write("demo/lib/mylib/pkgIndex.tcl", "package ifneeded mylib 0.0a0 [list source [file join $dir mylib.tcl]]\n");
  cli.home.Write("demo/lib/mylib/mylib.tcl", "package provide mylib 0.0a0\n");
  cli.home.Write("demo/lib/mylib/data/words.txt", "alpha\n");
  std::string main = cli.home.Read("demo/lib/app_myapp/main.tcl");
  cli.home.Write("demo/lib/app_myapp/main.tcl",
                 main + "package require somepkg\nproc ::app_myapp::main {argv} { puts [somepkg::greet]; puts \"Args: <$argv>\" }\n");

  CliResult r = Wendle({"build"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "\nBuilding lib mylib:\nPackage mylib 0.0a0 (tcl): 4 files\nWrote " +
                       (cli.home / "demo/.wendle/teapot/package-mylib-0.0a0-tcl.zip") +
                       "\nBuilding Console app myapp as myapp-0.0a0.kit\n\n");
  EXPECT_EQ(ZipSummary(cli.home / "demo/.wendle/teapot/package-mylib-0.0a0-tcl.zip"),
            "data/words.txt mylib.tcl pkgIndex.tcl teapot.txt\n"
            "Package          mylib 0.0a0\nMeta entrykeep \nMeta included    *\nMeta platform    tcl\n"
            "Meta require     {somepkg 2.3}\n");
  EXPECT_EQ(cli.home.Read("demo/.wendle/build_myapp.log"),
            "Wrapped 14 files into " + (cli.home / "demo/bin/myapp-0.0a0.kit") + "\n");

  // The built library, at an alpha version, installs with our client.
  r = Wendle({"install", "lib"});
  EXPECT_EQ(r.status, 0) << r.out;
  ProcessResult listed = Exec({tools + "/teacup", "list", "--as", "csv", "--at-default", "--is", "package", "mylib"});
  EXPECT_NE(listed.out.find("mylib,0.0a0"), std::string::npos) << listed.out;

  // The kit runs on its own: the package comes from inside it, and nothing
  // stays behind in the temporary directory.
  fs::create_directories(cli.home / "tmp");
  ProcessResult kit = [&] {
    Environ e = CurrentEnviron();
    e.erase("TCLLIBPATH");
    e["TMPDIR"] = cli.home / "tmp";
    ProcessSpec spec;
    spec.argv = {"/usr/bin/tclsh", cli.home / "demo/bin/myapp-0.0a0.kit", "a b", "c"};
    spec.env = &e;
    spec.cwd = cli.home.path();
    spec.streams = Streams::kMerged;
    return RunProcess(spec);
  }();
  EXPECT_TRUE(kit.ok()) << kit.out;
  EXPECT_EQ(kit.out, "hi from somepkg\nArgs: <{a b} c>\n");
  EXPECT_TRUE(fs::is_empty(cli.home / "tmp"));

  // A requirement that no repository satisfies fails the wrapper.
  SetProject(Project() + "require somepkg 3.0\n");
  r = Wendle({"build", "app"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Building Console app myapp as myapp-0.0a0.kit\n"
                   "Error building app myapp: tclapp: package \"somepkg 3.0\" is not in the repositories given with -archive\n"
                   "See " + (cli.home / "demo/.wendle/build_myapp.log") + " for details.\n");
  EXPECT_EQ(cli.home.Read("demo/.wendle/build_myapp.log"),
            "tclapp: package \"somepkg 3.0\" is not in the repositories given with -archive\n");
}

// Builds the application as a single executable on the native basekit and starts it without a Tcl
// shell.
TEST_F(BuildCli, StarpackWithOurBasekitRunsDirectly) {
  std::string text = Project();
  size_t at = text.find("app myapp\n");
  ASSERT_NE(at, std::string::npos) << text;
  // The 10 is the length of "app myapp\n" (4 + 5 + 1), so the whole declaration is replaced along
  // with its newline. The assertion above matters because replace throws when given npos.
  SetProject(text.replace(at, 10, "app myapp -exetype exe\n"));
  const std::string basekit = NativeBasekit();
  ASSERT_EQ(Wendle({"config", "set", "helper.basekit.tcl", basekit}).status, 0);

  CliResult r = Wendle({"build", "app", "myapp"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string exe;
  // The rest of the file name is not fixed by the test, so the product is found by its prefix. The
  // hyphen after the version keeps a plain myapp-0.0a0.kit from matching.
  for (const auto& entry : fs::directory_iterator(cli.home / "demo/bin"))
    if (StartsWith(entry.path().filename().string(), "myapp-0.0a0-")) exe = entry.path().string();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(r.out, "Building Console app myapp as " + fs::path(exe).filename().string() + "\nBasekit: " + basekit + "\n\n");
  const std::string runtime = ReadBinary(basekit);
  // A basekit is a native program with a zip after it, and ArchiveStart is the offset where that
  // zip begins. Only the bytes before it must reappear unchanged, because the zip part is rebuilt
  // to hold the application as well.
  EXPECT_TRUE(StartsWith(ReadBinary(exe), runtime.substr(0, ZipReader::Parse(runtime).ArchiveStart())));
  ProcessResult run = Exec({exe, "x"});
  EXPECT_TRUE(run.ok()) << run.out;
  EXPECT_EQ(run.out, "demo 0.0a0\n\nArgs: <x>\n");
}

// Checks that the wrapper finds packages stored in three forms, and that -follow decides whether a
// package's own requirements are wrapped too.
TEST_F(BuildCli, WrapperFollowsRequirementsAcrossRepositoryKinds) {
  // a 1.2 is a package directory that requires b, which is a package zip in
  // a plain directory; c is a module installed into the client's repository.
  cli.home.Write("plain/pkgs/a/teapot.txt", "Package a 1.2\nMeta require {b 2.0}\n");
  cli.home.Write("plain/pkgs/a/pkgIndex.tcl", "package ifneeded a 1.2 [list source [file join $dir a.tcl]]\n");
  cli.home.Write("plain/pkgs/a/a.tcl", "package require b\npackage provide a 1.2\n");
  cli.home.Write("src/b/teapot.txt", "Package b 2.1\n");
  cli.home.Write("src/b/pkgIndex.tcl", "package ifneeded b 2.1 {package provide b 2.1}\n");
  // The zip goes under plain/ while its source stays in src/, which is not given with -archive, so
  // the wrapper can find b only as a zip.
  ASSERT_TRUE(Exec({tools + "/teapot-pkg", "generate", "-t", "zip", "-o", cli.home / "plain/zips", cli.home / "src/b"}).ok());
  cli.home.Write("c-1.0.tm", "package provide c 1.0\n");
  ASSERT_TRUE(Exec({tools + "/teacup", "install", cli.home / "c-1.0.tm"}).ok());
  // In Tcl, package require returns the version it loaded, so the kit prints the version actually
  // wrapped for each package.
  cli.home.Write("demo/main.tcl", "puts [package require a]/[package require b]/[package require c]\n");

  // Both calls write the same x.kit, so the second kit replaces the first and each result must be
  // taken before the next call. Wrapping is expected to succeed either way; a left-out dependency
  // shows only when the kit runs.
  auto wrap = [&](bool follow) {
    Words argv = {tclapp, "main.tcl", "-archive", cli.home / "repo", "-archive", cli.home / "plain",
                  "-out", cli.home / "demo/x.kit"};
    if (follow) argv.push_back("-follow");
    // The reference a 1.0 is met by version 1.2 and c 1 by version 1.0. Package b is deliberately
    // not named, so it can enter the kit only through the Meta require line of a.
    for (const char* ref : {"a 1.0", "c 1"}) {
      argv.push_back("-pkgref");
      argv.push_back(ref);
    }
    ProcessResult r = Exec(argv);
    EXPECT_TRUE(r.ok()) << r.out;
    return Exec({"tclsh", cli.home / "demo/x.kit"});
  };
  ProcessResult followed = wrap(true);
  EXPECT_EQ(followed.out, "1.2/2.1/1.0\n");
  // Without -follow, a is in the kit but b is not, so the run stops at the package require b
  // inside a.tcl.
  ProcessResult alone = wrap(false);
  EXPECT_FALSE(alone.ok());
  EXPECT_TRUE(StartsWith(alone.out, "can't find package b")) << alone.out;
}

TEST_F(BuildCli, ForeignBasekitsFetchedBuiltWithAndRemoved) {
  // The public repository offers our console basekit as a Windows one.
  cli.env["TEACUP_REMOTE"] = cli.home / "remote";
  const std::string basekit = NativeBasekit();
  ASSERT_TRUE(Exec({tools + "/teacup", "create", cli.home / "remote"}).ok());
  // The native basekit is registered under a Windows platform name. The cross-platform path can
  // then be tested with a real basekit file at hand, though the product is inspected rather than
  // run.
  ASSERT_TRUE(Exec({tools + "/teacup", "add", cli.home / "remote", basekit, "application", "base-tcl-thread", "8.6.13",
                    "win32-ix86"}).ok());
  std::string text = Project();
  // Again 10 characters are replaced, the length of "app myapp\n". The dist line uses %platform
  // for its name and %apps for its contents, and both are checked against the finished zip below.
  SetProject(text.replace(text.find("app myapp\n"), 10, "app myapp -exetype exe\n") +
             "dist bin-%platform %apps\n");

  CliResult r = Wendle({"basekit", "get", "base-tcl*", "*", "win32-*"});
  EXPECT_EQ(r.out, "Locating basekits:\n   Name:     base-tcl*\n   Version:  *\n   Platform: win32-*\n\n"
                   "Retrieving basekit base-tcl-thread 8.6.13 win32-ix86 from teapot\n\n");
  // The cached name is made of the entity, name, version and platform joined by hyphens, with .exe
  // for this Windows platform.
  std::string cached = cli.home / "appdata/basekits/application-base-tcl-thread-8.6.13-win32-ix86.exe";
  ASSERT_TRUE(fs::is_regular_file(cached));

  // After the fetch the basekit is listed with the source local, which shows that the list tool
  // looks in the same cache that get filled.
  r = Wendle({"basekit", "list", "-source", "local"});
  EXPECT_EQ(r.out, "Finding basekits at repository.example.org...\n\n"
                   "Platforms for which cross-platform builds can be done:\n\n"
                   "platform    version  name             tcltk  source\n"
                   "----------  -------  ---------------  -----  ------\n"
                   "win32-ix86  8.6.13   base-tcl-thread  tcl    local \n\n");

  // The pattern win32-* selects the cached basekit, and its full platform win32-ix86 goes into the
  // executable's name.
  r = Wendle({"build", "for", "win32-*"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(std::string(75, '-') + "\nBuilding Console app myapp as myapp-0.0a0-win32-ix86.exe\n"
                       "Basekit: " + cached + "\n"),
            std::string::npos)
      << r.out;
  std::string exe = cli.home / "demo/bin/myapp-0.0a0-win32-ix86.exe";
  // The basekit's program, then one zip with its library and the app.
  const std::string runtime = ReadBinary(basekit);
  EXPECT_TRUE(StartsWith(ReadBinary(exe), runtime.substr(0, ZipReader::Parse(runtime).ArchiveStart())));
  // The platform distribution is named after the basekit's platform, not the pattern.
  EXPECT_NE(r.out.find("Building Distribution .zip File(s)\n" + std::string(75, '-') +
                       "\nMaking demo-0.0a0-bin-win32-ix86.zip...\n"),
            std::string::npos)
      << r.out;
  // The -Z1 option prints bare member names, one to a line. The single name shows that %apps put
  // in just the Windows executable.
  ProcessResult listed = Exec({"unzip", "-Z1", cli.home / "demo/demo-0.0a0-bin-win32-ix86.zip"});
  EXPECT_EQ(listed.out, "demo/bin/myapp-0.0a0-win32-ix86.exe\n");

  // All three patterns must match for a basekit to be removed; here 8.6.* covers 8.6.13. The
  // cached file itself must be gone afterwards, not just its entry in a listing.
  r = Wendle({"basekit", "remove", "*", "8.6.*", "win32-ix86"});
  EXPECT_EQ(r.out, "Removing basekits:\n   Name:     *\n   Version:  8.6.*\n   Platform: win32-ix86\n\n"
                   "Removing basekit: application-base-tcl-thread-8.6.13-win32-ix86.exe\n\n");
  EXPECT_FALSE(fs::exists(cached));
}

TEST_F(BuildCli, ReleaseBuildOfANewProject) {
  // The generated dummy test fails, so nothing is made.
  CliResult r = Wendle({"build", "all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(StartsWith(r.out, "wendle build all\n\nVerifying external dependencies\n" + std::string(75, '-') +
                                    "\nAll dependencies are up to date.\n\nRunning all tests\n"))
      << r.out;
  EXPECT_TRUE(r.out.find("\n\nBuild failed due to test failures.\n") != std::string::npos) << r.out;
  // Tests run before documentation and applications are made, so a failure must leave neither of
  // them on disk.
  EXPECT_FALSE(fs::exists(cli.home / "demo/docs/index.html"));
  EXPECT_FALSE(fs::exists(cli.home / "demo/bin/myapp-0.0a0.kit"));

  // Fixed, the release is cut: docs, the kit and the distribution.
  std::string test = cli.home.Read("demo/test/app_myapp/app_myapp.test");
  // The 11 is the length of "set a false", and only the first occurrence is changed, which is
  // enough to make the generated test pass.
  test.replace(test.find("set a false"), 11, "set a true");
  cli.home.Write("demo/test/app_myapp/app_myapp.test", test);
  r = Wendle({"build", "all"});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* title : {"Formatting Documentation", "Building Application(s)",
                                   "Building Distribution .zip File(s)"})
    EXPECT_NE(r.out.find("\n" + std::string(title) + "\n" + std::string(75, '-') + "\n"), std::string::npos) << title;
  // A new project provides no library, so the library section must be missing altogether rather
  // than printed empty.
  EXPECT_EQ(r.out.find("Building Library .zip File(s)"), std::string::npos);
  EXPECT_NE(r.out.find("Building Console app myapp as myapp-0.0a0.kit\n"), std::string::npos);
  EXPECT_NE(r.out.find("Making demo-0.0a0-install.zip...\n"), std::string::npos);
  // The closing text is 43 characters long: 41 for the newline and the starred sentence, then two
  // newlines. The size is tested first because a shorter output would make the subtraction wrap
  // round and substr throw.
  EXPECT_TRUE(r.out.size() > 43 && r.out.substr(r.out.size() - 43) == "\n***** Build Completed Successfully *****\n\n")
      << r.out;
  EXPECT_TRUE(fs::exists(cli.home / "demo/docs/index.html"));
  EXPECT_TRUE(fs::exists(cli.home / "demo/demo-0.0a0-install.zip"));
  ProcessResult kit = Exec({"tclsh", cli.home / "demo/bin/myapp-0.0a0.kit", "go"});
  EXPECT_EQ(kit.out, "demo 0.0a0\n\nArgs: <go>\n");
}

TEST_F(BuildCli, ToolsKeepPathsInsideTheirOutput) {
  // The package name becomes part of the zip's file name, so the ../ steps in it would lead out of
  // the directory given with -o.
  cli.home.Write("demo/evil/teapot.txt", "Package ../../evil 1.0\n");
  struct Case {
    Words argv;
    std::string out;
  };
  // The second case names a file that does lie inside the working directory, and it is still
  // refused because it is given as an absolute path. The last two cases share one package
  // directory; the message for tm is about the type, so the type is checked before the name.
  for (const Case& c : std::vector<Case>{
           {{tclapp, "bin/myapp.tcl", "../project.wendle", "-out", cli.home / "x.kit"},
            "tclapp: cannot wrap \"../project.wendle\": only relative paths inside the working directory are wrapped\n"},
           {{tclapp, cli.home / "demo/bin/myapp.tcl", "-out", cli.home / "x.kit"},
            "tclapp: cannot wrap \"" + (cli.home / "demo/bin/myapp.tcl") +
                "\": only relative paths inside the working directory are wrapped\n"},
           {{tools + "/teapot-pkg", "generate", "-t", "zip", "-o", cli.home / "out", cli.home / "demo/evil"},
            "teapot-pkg: bad package name \"../../evil\"\n"},
           {{tools + "/teapot-pkg", "generate", "-t", "tm", "-o", cli.home / "out", cli.home / "demo/evil"},
            "teapot-pkg: unsupported package type \"tm\": only zip is made\n"},
       }) {
    ProcessResult r = Exec(c.argv);
    EXPECT_EQ(r.exit_code, 1) << c.argv[1];
    EXPECT_EQ(r.out, c.out);
  }
  // Refusal comes before any output: in the first case bin/myapp.tcl alone would be acceptable,
  // yet no kit appears, and the generator does not even create its output directory.
  EXPECT_FALSE(fs::exists(cli.home / "x.kit"));
  EXPECT_FALSE(fs::exists(cli.home / "out"));
}

// A library published for a team keeps what its project requires: an
// application of another project that requires only the library gets both.
TEST_F(BuildCli, ATeamLibraryCarriesItsRequirements) {
  cli.home.Write("src/somepkg/pkgIndex.tcl", "package ifneeded somepkg 2.3.1 [list source [file join $dir somepkg.tcl]]\n");
  cli.home.Write("src/somepkg/somepkg.tcl", "package provide somepkg 2.3.1\nproc ::greet {} {return \"hi from somepkg\"}\n");
  cli.home.Write("src/somepkg/teapot.txt", "Package somepkg 2.3.1\nMeta platform tcl\n");
  ASSERT_TRUE(Exec({tools + "/teapot-pkg", "generate", "-t", "zip", "-o", cli.home / "out", cli.home / "src/somepkg"}).ok());
  ASSERT_TRUE(Exec({tools + "/teacup", "install", cli.home / "out/package-somepkg-2.3.1-tcl.zip"}).ok());

  SetProject(Project() + "provide teamlib\nrequire somepkg 2.3\nrequire Tk 8.6\n");
  cli.home.Write("demo/lib/teamlib/pkgIndex.tcl", "package ifneeded teamlib 0.0a0 [list source [file join $dir teamlib.tcl]]\n");
  cli.home.Write("demo/lib/teamlib/teamlib.tcl", "package require somepkg\npackage provide teamlib 0.0a0\n");
  ASSERT_EQ(Wendle({"build", "lib"}).status, 0);
  EXPECT_EQ(cli.home.Read("demo/lib/teamlib/teapot.txt"),
            "Package          teamlib 0.0a0\nMeta entrykeep \nMeta included    *\nMeta platform    tcl\n"
            "Meta require     {somepkg 2.3}");
  ASSERT_EQ(Wendle({"install", "lib"}).status, 0);

  cli.cwd = cli.home.path();
  ASSERT_EQ(Wendle({"new", "app", "team", "teamapp"}).status, 0);
  cli.cwd = cli.home / "team";
  cli.home.Write("team/project.wendle", cli.home.Read("team/project.wendle") + "require teamlib 0.0a0\n");
  std::string main = cli.home.Read("team/lib/app_teamapp/main.tcl");
  cli.home.Write("team/lib/app_teamapp/main.tcl",
                 main + "package require teamlib\nproc ::app_teamapp::main {argv} { puts [greet] }\n");
  CliResult r = Wendle({"build", "app"});
  ASSERT_EQ(r.status, 0) << r.out;
  Environ e = CurrentEnviron();
  e.erase("TCLLIBPATH");
  ProcessSpec spec;
  spec.argv = {"/usr/bin/tclsh", cli.home / "team/bin/teamapp-0.0a0.kit"};
  spec.env = &e;
  spec.cwd = cli.home.path();
  spec.streams = Streams::kMerged;
  ProcessResult kit = RunProcess(spec);
  EXPECT_TRUE(kit.ok()) << kit.out;
  EXPECT_EQ(kit.out, "hi from somepkg\n");

  // Without requirements the file is the four lines it always was.
  SetProject("project demo 0.0a0 \"Demo\"\nprovide teamlib\n");
  cli.cwd = cli.home / "demo";
  ASSERT_EQ(Wendle({"build", "lib"}).status, 0);
  EXPECT_EQ(cli.home.Read("demo/lib/teamlib/teapot.txt"),
            "Package          teamlib 0.0a0\nMeta entrykeep \nMeta included    *\nMeta platform    tcl");
}

// An existing library moved into lib/ without its index, and an application
// that requires a package the project file does not name: the build says so
// and goes on.
TEST_F(BuildCli, WarnsAboutAnUnloadableLibraryAndAnUndeclaredRequirement) {
  SetProject(Project() + "provide mylib\n");
  cli.home.Write("demo/lib/mylib/mylib.tcl", "package provide mylib 0.0a0\n");
  std::string main = cli.home.Read("demo/lib/app_myapp/main.tcl");
  cli.home.Write("demo/lib/app_myapp/main.tcl", main + "package require fileutil 1.16\n");
  int line = static_cast<int>(std::count(main.begin(), main.end(), '\n')) + 1;
  std::string root = cli.home / "demo";

  CliResult r = Wendle({"build"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The requirement warning comes before anything is built and the index warning within the
  // library's own section. The two files are mylib.tcl and the supplied teapot.txt. Neither
  // warning changes the exit status.
  EXPECT_EQ(r.out, "Warning: \"package require fileutil\" at " + root + "/lib/app_myapp/main.tcl:" +
                       std::to_string(line) + ", but project.wendle has no \"require fileutil\"\n"
                       "\nBuilding lib mylib:\n"
                       "Warning: no pkgIndex.tcl in " + root + "/lib/mylib; package mylib cannot be loaded from it\n"
                       "Package mylib 0.0a0 (tcl): 2 files\nWrote " + root + "/.wendle/teapot/package-mylib-0.0a0-tcl.zip\n"
                       "Building Console app myapp as myapp-0.0a0.kit\n\n");
  EXPECT_TRUE(fs::exists(root + "/bin/myapp-0.0a0.kit"));

  // An index that declares another package still leaves mylib unloadable.
  cli.home.Write("demo/lib/mylib/pkgIndex.tcl", "package ifneeded my_lib 0.0a0 [list source [file join $dir mylib.tcl]]\n");
  r = Wendle({"build", "lib"});
  // The index now counts as a third file. The output is compared whole, so building only the
  // library must not repeat the warning about the application's requirement.
  EXPECT_EQ(r.out, "\nBuilding lib mylib:\nWarning: " + root + "/lib/mylib/pkgIndex.tcl has no \"package ifneeded mylib\"; "
                   "package mylib cannot be loaded from it\nPackage mylib 0.0a0 (tcl): 3 files\nWrote " + root +
                   "/.wendle/teapot/package-mylib-0.0a0-tcl.zip\n\n");

  // Declared and indexed, nothing is said.
  SetProject(Project() + "require fileutil 1.1\n");
  cli.home.Write("demo/lib/mylib/pkgIndex.tcl", "package ifneeded mylib 0.0a0 [list source [file join $dir mylib.tcl]]\n");
  r = Wendle({"build", "lib"});
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
}

// A SIGINT or SIGTERM to wendle while the wrapper or the package generator
// works on a large file stops them with it: the run ends with the shell's
// status for the signal, no process of it is left, no temporary stays, and
// the products and the log of the last build are as they were.
TEST_F(BuildCli, ASignalStopsTheWrapperAndTheGeneratorWithTheRun) {
  SetProject(Project() + "provide mylib\n");
  cli.home.Write("demo/lib/mylib/pkgIndex.tcl", "package ifneeded mylib 0.0a0 {}\n");
  ASSERT_EQ(Wendle({"build"}).status, 0);
  const std::string root = cli.home / "demo";
  auto products = [&] {
    return ReadBinary(root + "/bin/myapp-0.0a0.kit") + ReadBinary(root + "/.wendle/teapot/package-mylib-0.0a0-tcl.zip") +
           ReadBinary(root + "/.wendle/build_myapp.log");
  };
  const std::string before = products();
  // Sparse, so cheap to make: the wrapper streams its files, the generator
  // reads each whole, so it gets a smaller one.
  cli.home.Write("demo/lib/app_myapp/huge.img", "");
  ASSERT_EQ(::truncate((root + "/lib/app_myapp/huge.img").c_str(), 4LL << 30), 0);
  cli.home.Write("demo/lib/mylib/big.img", "");
  ASSERT_EQ(::truncate((root + "/lib/mylib/big.img").c_str(), 256LL << 20), 0);
  struct Case {
    std::string tool, dir;  // what is built, and where its product is written
    int sig;
  } cases[] = {{"app", "bin", SIGTERM}, {"app", "bin", SIGINT}, {"lib", ".wendle/teapot", SIGTERM},
               {"lib", ".wendle/teapot", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + std::to_string(c.sig));
    Cli::Interrupted run = cli.Interrupt({"build", c.tool}, c.sig, [&] { return !TempsBelow(root + "/" + c.dir).empty(); });
    ASSERT_TRUE(run.ready) << run.log;
    EXPECT_EQ(run.status, 128 + c.sig) << run.log;
    EXPECT_EQ(run.left, std::vector<int>{});
    for (int pid : run.left) ::kill(pid, SIGKILL);
    EXPECT_EQ(TempsBelow(root), Words{});
    EXPECT_TRUE(products() == before);
  }

  // What a killed build left (the generator's under its earlier name too)
  // goes with the next build, its process ended and collected or not; a
  // live run's stays.
  const EndedProcesses ended;
  const pid_t gone = ended.gone, zombie = ended.zombie;
  const std::string dead = std::to_string(gone);
  const Words strays = {"bin/.myapp-0.0a0.kit.tmp" + dead, ".wendle/teapot/.package-mylib-0.0a0-tcl.zip.tmp" + dead,
                        ".wendle/teapot/.package-mylib-0.0a0-tcl.zip." + dead + ".tmp",
                        ".wendle/teapot/.package-mylib-0.0a0-tcl.zip." + std::to_string(zombie) + ".tmp",
                        ".wendle/.build_myapp.log.tmp" + dead, "bin/.myapp-0.0a0.kit.tmp" + std::to_string(zombie)};
  for (const auto& stray : strays) cli.home.Write("demo/" + stray, "left by a SIGKILL");
  cli.home.Write("demo/.wendle/teapot/.package-other.zip.tmp1", "still being written");
  fs::remove(root + "/lib/app_myapp/huge.img");
  fs::remove(root + "/lib/mylib/big.img");
  ASSERT_EQ(Wendle({"build"}).status, 0);
  ::waitpid(zombie, nullptr, 0);
  EXPECT_EQ(TempsBelow(root), Words{".wendle/teapot/.package-other.zip.tmp1"});
  EXPECT_FALSE(fs::exists(root + "/" + strays[2]));
  EXPECT_FALSE(fs::exists(root + "/" + strays[3]));
}

// A SIGINT or SIGTERM to wendle in the middle of any other command that
// writes ends it with the shell's status for the signal, with no temporary
// left and no process of the run running; what a SIGKILL at the same moment
// leaves, the next run of the command removes.
TEST_F(BuildCli, EveryWriterEndsWithItsRunOnASignal) {
  const std::string root = cli.home / "demo";
  SetProject(Project() + "provide mylib\n");
  cli.home.Write("demo/lib/mylib/pkgIndex.tcl", "package ifneeded mylib 0.0a0 {}\n");
  // Sparse, so cheap to make, and long to unpack, copy or rewrite.
  auto big = [&](const std::string& file, const std::string& text, long long size) {
    cli.home.Write(file, text);
    ASSERT_EQ(::truncate((cli.home / file).c_str(), size), 0);
  };
  big("demo/lib/mylib/big.img", "", 128LL << 20);
  ASSERT_EQ(Wendle({"build"}).status, 0);
  big("demo/bin/myapp-0.0a0.kit", cli.home.Read("demo/bin/myapp-0.0a0.kit"), 256LL << 20);
  big("demo/big.txt", "Fred\n", 128LL << 20);
  const std::string page = "<string repeat \"Words of a long page.\\n\" 1000000>\n";
  cli.home.Write("demo/docs/big.wendledoc", "<document \"Big\">\n\n" + page + page + page + "\n</document>\n");
  const std::string pidfile = cli.home / "pid";
  cli.home.Write("demo/test/slow/all_tests.test", ReadFile(SourceDir() + "/tests/fixtures/all_tests.test"));
  cli.home.Write("demo/test/slow/slow.test",
                 "package require tcltest 2.3\n"
                 "tcltest::test s-1 {} -body {set f [open " + pidfile + ".tmp w]; puts $f [pid]; close $f; "
                 "file rename " + pidfile + ".tmp " + pidfile + "; after 30000; expr 1} -result 1\n"
                 "tcltest::cleanupTests\n");
  struct Case {
    std::string what;
    Words args;
    std::string watch;  // below home: where a temporary appears while it writes; "" for the test's pid file
    bool kept;          // a SIGKILL of wendle leaves a temporary (not one its child goes on to remove)
    std::function<void()> before;
  } cases[] = {
      {"install app", {"install", "app"}, "bin", true, {}},
      {"install lib", {"install", "lib"}, "repo", false, {}},
      {"replace", {"replace", "Fred", "George", "big.txt"}, "demo", true, {}},
      {"docs", {"docs"}, "demo/docs", true, {}},
      {"test with a report", {"test", "slow"}, "", false, {}},
      // The wrapper writes the starpack: wendle's SIGKILL leaves it going.
      {"build a starpack", {"build", "app"}, "demo/bin", false, [&] {
         std::string text = Project();
         SetProject(text.replace(text.find("app myapp\n"), 10, "app myapp -exetype exe\n"));
         ASSERT_EQ(Wendle({"config", "set", "helper.basekit.tcl", NativeBasekit()}).status, 0);
         big("demo/lib/app_myapp/huge.img", "", 1LL << 30);
       }},
  };
  cli.cwd = root;
  for (const Case& c : cases) {
    if (c.before) c.before();
    if (c.args[0] == "test") cli.env["WENDLE_TEST_JUNIT"] = cli.home / "junit.xml";
    auto ready = [&] {
      if (c.watch.empty()) return fs::exists(pidfile);
      return !TempsBelow(cli.home / c.watch).empty();
    };
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
      SCOPED_TRACE(c.what + " " + std::to_string(sig));
      fs::remove(pidfile);
      Cli::Interrupted run = cli.Interrupt(c.args, sig, ready);
      ASSERT_TRUE(run.ready) << run.log;
      for (int pid : run.left) ::kill(pid, SIGKILL);
      if (sig == SIGKILL) {
        if (c.kept) {
          EXPECT_NE(TempsBelow(cli.home.path()), Words{});
        }
        continue;
      }
      EXPECT_EQ(run.status, 128 + sig) << run.log;
      EXPECT_EQ(run.left, std::vector<int>{});
      EXPECT_EQ(TempsBelow(cli.home.path()), Words{});
    }
    if (c.args[0] == "test") {
      cli.env.erase("WENDLE_TEST_JUNIT");
      continue;  // a whole run of it takes half a minute, and writes its report only at the end
    }
    if (c.args[0] == "build") fs::remove(root + "/lib/app_myapp/huge.img");
    CliResult again = cli.Run(c.args);
    EXPECT_EQ(again.status, 0) << c.what << ": " << again.out;
    EXPECT_EQ(TempsBelow(cli.home.path()), Words{}) << c.what;
  }

  // A new tree is made under a temporary name and renamed into place whole,
  // in a few milliseconds: a signal at any moment leaves all of it or none.
  cli.cwd = cli.home.path();
  std::mt19937 random(20);
  for (int i = 0; i < 12; ++i) {
    int sig = i % 2 ? SIGINT : SIGTERM;
    SCOPED_TRACE("new " + std::to_string(i));
    fs::remove_all(cli.home / "fresh");
    auto run = cli.Start({"new", "app", "fresh", "myapp"}, cli.home / "log");
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000));
    ::kill(run->child->pid(), sig);
    int status = run->Wait();
    // A signal just after the rename ends a run that has made all of it.
    EXPECT_TRUE(status == 0 || status == 128 + sig) << status;
    if (status == 0 || fs::exists(cli.home / "fresh")) {
      EXPECT_TRUE(fs::exists(cli.home / "fresh/lib/app_myapp/main.tcl"));
    }
    EXPECT_EQ(TempsBelow(cli.home.path()), Words{});
  }
  // What a killed run left goes with the next run of new there, but not a
  // live run's, nor a link named like one.
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  fs::remove_all(cli.home / "fresh");
  const std::string dead = ".fresh.tmp" + std::to_string(gone), live = ".fresh.tmp1", link = ".fresh.tmp999999999";
  cli.home.Write(dead + "/lib/app_myapp/main.tcl", "half a tree");
  cli.home.Write(live + "/project.wendle", "being made");
  cli.home.Write("elsewhere/keep", "not a tree");
  fs::create_directory_symlink(cli.home / "elsewhere", cli.home / link);
  EXPECT_EQ(cli.Run({"new", "app", "fresh", "myapp"}).status, 0);
  EXPECT_FALSE(fs::exists(cli.home / dead));
  EXPECT_TRUE(fs::exists(cli.home / (live + "/project.wendle")));
  EXPECT_TRUE(fs::is_symlink(cli.home / link));
  EXPECT_EQ(cli.home.Read("elsewhere/keep"), "not a tree");
}

}  // namespace
}  // namespace wendle::testing
