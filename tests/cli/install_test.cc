// End-to-end: the install tool, with the fake repository client standing in
// for the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/files.h"
#include "support/tcl.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A project providing one library and defining a kit and an exe application,
// each built unless the test removes it, and a home directory with a bin.
struct InstallProject {
  Cli cli;
  std::string root = cli.home / "proj";
  std::string platform = [] {
    tcl::Host host;
    return host.PlatformId();
  }();
  std::string libzip = root + "/.wendle/teapot/package-mylib-1.2-tcl.zip";
  std::string kit = root + "/bin/foo-1.2.kit";
  std::string exe = root + "/bin/bar-1.2-" + platform;

  InstallProject() {
    cli.home.Write("proj/project.wendle", R"(project proj 1.2 "Install test"
app foo
app bar -exetype exe
provide mylib
)");
    cli.home.Write("proj/.wendle/teapot/package-mylib-1.2-tcl.zip", "zip");
    cli.home.Write("proj/bin/foo-1.2.kit", "kit v1");
    ::chmod(kit.c_str(), 0750);
    cli.home.Write("proj/bin/bar-1.2-" + platform, "exe v1");
    ::chmod(exe.c_str(), 0755);
    fs::create_directories(cli.home / "bin");
    cli.home.Write("fake/.keep", "");
    cli.home.Write("appdata/wendle.config",
                   "parm helper.teacup " + tcl::QuoteElement(SourceDir() + "/tests/fixtures/bin/teacup") + "\n");
    cli.env["FAKE_TEACUP"] = cli.home / "fake";
    cli.cwd = root;
  }
  std::string Log() const { return fs::exists(cli.home / "fake/log") ? cli.home.Read("fake/log") : ""; }
  std::string LibLine() const { return "Installing lib mylib to local teapot...\n"; }
  std::string FooLine() const { return "Installing app foo-1.2.kit as " + cli.home / "bin/foo" + "\n"; }
  std::string BarLine() const { return "Installing app bar-1.2-" + platform + " as " + cli.home / "bin/bar" + "\n"; }
  std::string LibCall() const { return "teacup [install] [" + libzip + "]\n"; }
};

TEST(Install, EverythingLibrariesFirstThenApplications) {
  InstallProject p;
  CliResult r = p.cli.Run({"install"});
  EXPECT_EQ(r.out, p.LibLine() + p.FooLine() + p.BarLine() + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(p.Log(), p.LibCall());
  EXPECT_EQ(p.cli.home.Read("bin/foo"), "kit v1");
  EXPECT_EQ(Mode(p.cli.home / "bin/foo"), 0750u);
  EXPECT_EQ(p.cli.home.Read("bin/bar"), "exe v1");
  EXPECT_EQ(Mode(p.cli.home / "bin/bar"), 0755u);

  // A second install replaces the installed copy without a question.
  p.cli.home.Write("proj/bin/foo-1.2.kit", "kit v2");
  ::chmod(p.kit.c_str(), 0755);
  r = p.cli.Run({"install", "app", "foo"});
  EXPECT_EQ(r.out, p.FooLine() + "\n");
  EXPECT_EQ(p.cli.home.Read("bin/foo"), "kit v2");
  EXPECT_EQ(Mode(p.cli.home / "bin/foo"), 0755u);
}

TEST(Install, SelectsByTypeAndName) {
  struct {
    std::vector<std::string> args;
    bool lib, foo, bar;  // which products are installed
  } cases[] = {
      {{"app"}, false, true, true},
      {{"lib"}, true, false, false},
      {{"lib", "mylib"}, true, false, false},
      {{"app", "bar"}, false, false, true},
      {{"app", "bar", "foo"}, false, true, true},
  };
  for (const auto& c : cases) {
    InstallProject p;
    std::vector<std::string> args = {"install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliResult r = p.cli.Run(args);
    std::string want = c.lib ? p.LibLine() : "";
    if (c.args.size() == 3) want += p.BarLine() + p.FooLine();
    else want += (c.foo ? p.FooLine() : "") + (c.bar ? p.BarLine() : "");
    EXPECT_EQ(r.out, want + "\n") << c.args[0];
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(p.Log(), c.lib ? p.LibCall() : "");
    EXPECT_EQ(fs::exists(p.cli.home / "bin/foo"), c.foo);
    EXPECT_EQ(fs::exists(p.cli.home / "bin/bar"), c.bar);
  }
}

// Replaces "{lib}", "{foo}" and "{platform}" by the lines and the platform of p.
std::string Expand(std::string text, const InstallProject& p) {
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"{lib}", p.LibLine()}, {"{foo}", p.FooLine()}, {"{platform}", p.platform}}) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

TEST(Install, FailuresStopAtTheProduct) {
  struct {
    std::vector<std::string> args;
    std::string remove;    // what is taken away first: "lib", "bar", "home-bin" or ""
    std::string fake_err;  // what the fake client writes on stderr before failing
    std::string want;      // the whole output, or its start (for an unexpected error, or without a line end)
    bool foo;              // foo installed before the failure
  } cases[] = {
      {{"all"}, "", "", "Usage: wendle install ?app|lib? ?<name>...?\n", false},
      {{"lib", "nolib"}, "", "", "No such library is provided in project.wendle: \"nolib\"\n", false},
      {{"app", "foo", "nope"}, "", "", "{foo}No such application in project.wendle: \"nope\"\n", true},
      {{"lib"}, "lib", "",
       "Cannot finish installation:\n--> Library .zip 'package-mylib-1.2-tcl.zip' has not been built.\n", false},
      {{}, "bar", "",
       "{lib}{foo}Cannot finish installation:\n--> Executable 'bar-1.2-{platform}' has not been built.\n", true},
      {{"app", "foo"}, "home-bin", "", "{foo}can't create directory ", false},
      {{"lib"}, "", "no repository\n", "{lib}Unexpected error: no repository\n", false},
  };
  for (const auto& c : cases) {
    InstallProject p;
    if (c.remove == "lib") fs::remove(p.libzip);
    if (c.remove == "bar") fs::remove(p.exe);
    if (c.remove == "home-bin") {
      // Not a directory where ~/bin belongs.
      fs::remove(p.cli.home / "bin");
      p.cli.home.Write("bin", "a file\n");
    }
    if (!c.fake_err.empty()) {
      p.cli.home.Write("fake/install.err", c.fake_err);
      p.cli.home.Write("fake/install.status", "1");
    }
    std::vector<std::string> args = {"install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliResult r = p.cli.Run(args);
    std::string want = Expand(c.want, p);
    bool unexpected = want.find("Unexpected error") != std::string::npos || want.back() != '\n';
    EXPECT_EQ(unexpected ? r.out.substr(0, want.size()) : r.out, want) << want;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fs::exists(p.cli.home / "bin/foo"), c.foo) << want;
    EXPECT_FALSE(fs::exists(p.cli.home / "bin/bar"));
  }
}

TEST(Install, MakesTheUsersBinDirectory) {
  InstallProject p;
  fs::remove_all(p.cli.home / "bin");
  CliResult r = p.cli.Run({"install", "app", "foo"});
  EXPECT_EQ(r.out, p.FooLine() + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(p.cli.home.Read("bin/foo"), "kit v1");
}

// A link at the destination (to a kept older version, or to the loader in
// the project while it was being developed) is replaced by the installed
// program; what it pointed to stays as it was.
TEST(Install, ReplacesALinkAtTheDestinationWithoutWritingThroughIt) {
  for (const std::string& target : {std::string("bin/foo-1.0"), std::string("proj/bin/foo.tcl")}) {
    InstallProject p;
    p.cli.home.Write(target, "kept");
    fs::create_symlink(p.cli.home / target, p.cli.home / "bin/foo");
    CliResult r = p.cli.Run({"install", "app", "foo"});
    EXPECT_EQ(r.out, p.FooLine() + "\n") << target;
    EXPECT_EQ(r.status, 0) << target;
    EXPECT_FALSE(fs::is_symlink(p.cli.home / "bin/foo")) << target;
    EXPECT_EQ(p.cli.home.Read("bin/foo"), "kit v1") << target;
    EXPECT_EQ(Mode(p.cli.home / "bin/foo"), 0750u) << target;
    EXPECT_EQ(p.cli.home.Read(target), "kept") << target;
  }
}

}  // namespace
}  // namespace wendle::testing
