// End-to-end: the teapot and deps tools against our own repository client.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "support/failure.h"
#include "support/os.h"
#include "support/process.h"
#include "support/util.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// A home with the client's state in ~/.teapot, a public repository holding
// json 1.3.2 and 2.0, and the client and the real Tcl shell configured.
struct RepositoryCli : ::testing::Test {
  RepositoryCli() {
    teacup = SourceDir() + "/tools/teacup";
    tclsh = fs::canonical(os::PathFind("tclsh", CurrentEnviron(), "/")).string();
    cli.env["TEACUP_HOME"] = cli.home / ".teapot";
    cli.env["TEACUP_REMOTE"] = cli.home / "public";
    cli.env["USER"] = UserName();
    cli.home.Write("appdata/wendle.config", "parm helper.teacup " + teacup + "\nparm helper.tclsh " + tclsh + "\n");
    Client({"create", cli.home / "public"});
    for (const char* version : {"1.3.2", "2.0"}) {
      std::string file = cli.home / (std::string("package-json-") + version + "-tcl.zip");
      cli.home.Write(fs::path(file).filename().string(), "package provide json " + std::string(version) + "\n");
      Client({"add", cli.home / "public", file});
    }
    cli.home.Write("proj/project.wendle",
                   "project demo 1.0 \"Demo\"\nrequire Tcl 8.6\nrequire json 1.3\n");
  }
  static std::string UserName() {
    struct passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
  }
  // Runs the client directly, as a test's own setup step.
  std::string Client(const Words& args) const {
    Words argv = {teacup};
    argv.insert(argv.end(), args.begin(), args.end());
    Environ env = CurrentEnviron();
    for (const auto& [k, v] : cli.env) env[k] = v;
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = &env;
    ProcessResult r = RunProcess(spec);
    // Failures carry what the client said on its standard error.
    if (!r.ok() || !r.err.empty()) throw Failure("CLIENT", r.err.substr(0, r.err.find_last_not_of('\n') + 1));
    return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
  }
  CliResult Run(const Words& args, bool in_project = false) {
    cli.cwd = in_project ? cli.home / "proj" : cli.home.path();
    return cli.Run(args);
  }

  Cli cli;
  std::string teacup, tclsh;
};

TEST_F(RepositoryCli, FixThenRunTheScriptThenDeps) {
  std::string own = cli.home / "appdata/teapot";
  CliResult r = Run({"teapot"});
  EXPECT_EQ(r.out, "Teapot Status:\n"
                   "    Location:  " + cli.home / ".teapot/repository" + "\n"
                   "    Writable?  No\n"
                   "    Linked?    No\n"
                   "      The teapot is not linked to the tclsh.\n"
                   "      The tclsh is not linked to the teapot.\n\n"
                   "The local teapot is not writable.\n"
                   "You need to create and link a teapot in your home\n"
                   "directory.\n"
                   "These problems need to be fixed.  Please execute \n"
                   "'wendle teapot fix'; it will tell you precisely what you\n"
                   "need to do.\n\n");

  r = Run({"deps"}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Split(r.out, '\n')[0], "Wendle stores external packages in the local \"teapot\"");

  r = Run({"teapot", "fix"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(StartsWith(r.out, "Creating " + own + "...\nCreated repository " + own + "\nOK.\n"
                                "Wendle has created a teapot repository in your home directory.\n"))
      << r.out;
  std::string script = cli.home / "appdata/fixteapot";
  EXPECT_EQ(cli.home.Read("appdata/fixteapot"),
            teacup + " default " + own + "\n" + teacup + " link make " + own + " " + tclsh + "\n" +
            "chown -R " + UserName() + " " + cli.home / ".teapot" + "\n" +
            "chown -R " + UserName() + " " + own + "\n");

  // What the user does with the script.
  ProcessSpec spec;
  spec.argv = {"/bin/sh", script};
  Environ env = CurrentEnviron();
  for (const auto& [k, v] : cli.env) env[k] = v;
  spec.env = &env;
  spec.streams = Streams::kMerged;
  ProcessResult p = RunProcess(spec);
  EXPECT_TRUE(p.ok()) << p.out;

  r = Run({"teapot"});
  EXPECT_EQ(r.out, "Teapot Status:\n"
                   "    Location:  " + own + "\n"
                   "    Writable?  Yes\n"
                   "    Linked?    Yes\n\n"
                   "The local teapot is writable, and is properly linked\n"
                   "to the default Tcl shell.  \n\n"
                   "Everything appears to be OK.\n\n");
  EXPECT_EQ(Run({"teapot", "fix"}).out, "Everything appears to be OK already.\n\n");
  EXPECT_EQ(Run({"teapot", "list"}).out, "\nThe teapot is empty.\n\n");

  EXPECT_EQ(Run({"deps"}, true).out, "Dependency Status:\n"
                                     "  json 1.3                     (Not installed)\n\n"
                                     "1 required package(s) must be installed.\n"
                                     "Use 'wendle deps update' to install them.\n\n");
  EXPECT_EQ(Run({"deps", "update"}, true).out,
            "Updating required dependencies...\nInstalling json 1.3\n\nUpdated 1 package(s).\n\n");
  EXPECT_EQ(Run({"deps"}, true).out, "Dependency Status:\n  json 1.3                     (OK)\n\n");
  EXPECT_EQ(Run({"deps", "update"}, true).out,
            "Updating required dependencies...\nNo packages were obviously out-of-date.\n\n");
  EXPECT_EQ(Run({"teapot", "list"}).out,
            "\n"
            "Entity Type Name Version Platform\n"
            "----------- ---- ------- --------\n"
            "package     json 1.3.2   tcl     \n\n");
  EXPECT_EQ(Run({"deps", "refresh", "json"}, true).out,
            "Refreshing required dependencies...\n"
            "Removed package json 1.3.2 tcl\n\n"
            "Refreshing json 1.3\n\n"
            "Refreshed 1 package(s).\n\n");
  EXPECT_TRUE(fs::exists(own + "/package/json-1.3.2-tcl.zip"));
}

TEST_F(RepositoryCli, AFailedInstallationReachesTheUser) {
  Client({"create", cli.home / "appdata/teapot"});
  Client({"default", cli.home / "appdata/teapot"});
  Client({"link", "make", cli.home / "appdata/teapot", tclsh});
  cli.home.Write("proj/project.wendle", "project demo 1.0 \"Demo\"\nrequire json 3.0\n");
  CliResult r = Run({"deps", "update"}, true);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n', 70)),
            "Updating required dependencies...\nInstalling json 3.0\n"
            "Unexpected error: No package json 3.0 in the public repository " + cli.home / "public");
}

// The client on its own: what it refuses.
TEST_F(RepositoryCli, ClientRefusesUnsafeNamesAndCorruptIndexes) {
  Client({"create", cli.home / "mine"});
  Client({"default", cli.home / "mine"});
  cli.home.Write("kit", "kit\n");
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
  cli.home.Write("mine/INDEX", "package\tx\t1.0\ttcl\tpackage/../../../etc/passwd\n");
  EXPECT_THROW(Client({"remove", "--is", "package", "x"}), Failure);
  EXPECT_EQ(cli.home.Read("mine/INDEX"), "package\tx\t1.0\ttcl\tpackage/../../../etc/passwd\n");
  EXPECT_EQ(Client({"list", "--as", "csv", "--is", "package", "json"}),
            "entity,name,version,platform\npackage,json,1.3.2,tcl\npackage,json,2.0,tcl");

  // A library package as the build makes it, into a sound default repository.
  cli.home.Write("mine/INDEX", "");
  cli.home.Write("build/package-my-lib-0.3.0-tcl.zip", "zip");
  EXPECT_EQ(Client({"install", cli.home / "build/package-my-lib-0.3.0-tcl.zip"}), "Installed package my-lib 0.3.0 tcl");
  EXPECT_EQ(Client({"list", "--at-default", "--as", "csv"}), "entity,name,version,platform\npackage,my-lib,0.3.0,tcl");
  EXPECT_EQ(cli.home.Read("mine/package/my-lib-0.3.0-tcl.zip"), "zip");
}

}  // namespace
}  // namespace wendle::testing
