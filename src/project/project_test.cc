/*
 * Checks how project.wendle is found, read and validated, and what the loaded metadata answers.
 * Many tests hand text straight to LoadText, which needs no tree on disk; others lay out a tree,
 * call FindRoot and then LoadInfo, which also compares the shell with the Tcl requirement.
 * Expected failures arrive as Failure exceptions whose exact messages are compared. The project
 * tests build their own TestProject, since a project remembers its root and metadata.
 */
#include "project/project.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "memory_disk.h"
#include "project/version.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/tcl.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

// A version needs at least two single-digit components: "1" has one component, while "10.0" and
// "1.10" each hold a two-digit one. A letter may join two digits, as in "1a1", but "1.0.0a" has no
// digit after it. Nothing is trimmed, so "1.0 " is refused.
TEST(Version, ValidAndInvalid) {
  for (const char* v : {"1.0", "0.3.0", "8.6", "1.2.3.4", "1a1", "1.0b3"}) EXPECT_EQ(version::Validate(v), v);
  for (const char* v : {"1", "10.0", "1.10", "1.0.0a", "1.a", "", "1.0 "}) {
    try {
      version::Validate(v);
      ADD_FAILURE() << v;
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), std::string("Invalid version string: \"") + v + "\"");
    }
  }
}

// The two refusals quote different things. With a third part the whole requirement is malformed
// and is quoted in full; in "-8.6" the empty minimum before the dash fails as a version, so the
// quotes are empty.
TEST(Version, Requirements) {
  EXPECT_EQ(version::ValidateRqmt("8.6"), "8.6");
  EXPECT_EQ(version::ValidateRqmt("8.5-"), "8.5-");
  EXPECT_EQ(version::ValidateRqmt("8.5-8.6"), "8.5-8.6");
  // Gives "ok" when nothing is thrown, so a wrongly accepted requirement shows up as a message
  // mismatch.
  auto message = [](const char* r) {
    try {
      version::ValidateRqmt(r);
    } catch (const Failure& f) {
      return f.message();
    }
    return std::string("ok");
  };
  EXPECT_EQ(message("8.5-8.6-9.0"), "Invalid version requirement: \"8.5-8.6-9.0\"");
  EXPECT_EQ(message("-8.6"), "Invalid version string: \"\"");
}

// The demo project of the project file's documentation.
std::string Demo() { return ReadFile(testing::SourceDir() + "/tests/fixtures/demo.wendle"); }

TEST(Project, LoadsTheMetadata) {
  testing::TestProject t;
  Project& p = t.project;
  p.LoadText(Demo());
  EXPECT_EQ(p.Header(), "demo 1.2: Demo project for the build system");
  EXPECT_EQ(p.AppNames(), (Words{"demo", "demogui"}));
  EXPECT_EQ(p.AppExeType("demo"), "exe");
  EXPECT_FALSE(p.AppGui("demo"));
  EXPECT_EQ(p.AppExeType("demogui"), "kit");
  EXPECT_TRUE(p.AppGui("demogui"));
  EXPECT_EQ(p.ProvideNames(), (Words{"demolib"}));
  EXPECT_EQ(p.RequireNames(), (Words{"json", "demoutil"}));
  // Tcl comes first because ProjectInfo starts out with it, before any require statement is read.
  EXPECT_EQ(p.RequireNames(true), (Words{"Tcl", "json", "demoutil"}));
  EXPECT_TRUE(p.RequireLocal("demoutil"));
  EXPECT_EQ(p.DistNames(), (Words{"install-%platform"}));
  EXPECT_EQ(tcl::ListSplit(p.DistPatterns("install-%platform")), (Words{"%apps", "%libs", "README.md"}));
  EXPECT_EQ(p.info().homepage, ProjectInfo().homepage);
  EXPECT_EQ(p.AppExeName("demogui"), "demogui-1.2.kit");
  // Passing the platform keeps the expected names independent of the machine. An exe's name ends
  // in the platform, plus ".exe" for win32, but platform "tcl" gives even this exe application a
  // kit's name, "demo-1.2.kit".
  EXPECT_EQ(p.AppExeName("demo", "linux-glibc2.3-ix86"), "demo-1.2-linux-glibc2.3-ix86");
  EXPECT_EQ(p.AppExeName("demo", "win32-ix86"), "demo-1.2-win32-ix86.exe");
  EXPECT_EQ(p.AppExeName("demo", "tcl"), "demo-1.2.kit");
  EXPECT_EQ(p.DistExpand("install-%platform", "win32-ix86"), "install-win32-ix86");
  EXPECT_EQ(p.ProvideZipFile("demolib"), "package-demolib-1.2-tcl.zip");
  // The metadata is a valid dictionary in a stable order.
  Words m = p.Metadata();
  ASSERT_EQ(m.size() % 2, 0u);
  EXPECT_EQ(Words(m.begin(), m.begin() + 4), (Words{"project", "demo", "version", "1.2"}));
}

// A repeated app statement amends the first: "app a" and then "app a -gui" leave one name with the
// GUI flag on. The description loses its outer blanks, and inner runs of them shrink to one.
TEST(Project, StatementDetails) {
  testing::TestProject t;
  Project& p = t.project;
  p.LoadText("project my-app 1.0 \"  A   tidy  project  \"\nrequire Tk 8.6\napp a\napp a -gui\n"
             "require textutil::expander 1.3\n");
  EXPECT_EQ(p.Description(), "A tidy project");
  EXPECT_EQ(p.RequireNames(), (Words{"textutil::expander"}));
  EXPECT_EQ(p.RequireNames(true), (Words{"Tcl", "Tk", "textutil::expander"}));
  EXPECT_EQ(p.AppNames(), (Words{"a"}));
  EXPECT_TRUE(p.AppGui("a"));
  // No statement names Tcl here, so both answers come from ProjectInfo's defaults.
  EXPECT_EQ(p.RequireVersion("Tcl"), "8.6");
  EXPECT_FALSE(p.RequireLocal("Tcl"));
}

struct ErrorCase {
  const char* file;
  const char* code;
  const char* message;
};

TEST(Project, ErrorsInTheProjectFile) {
  const ErrorCase cases[] = {
      {"project \"my app\" 1.0 x", "FATAL",
       "Error in project.wendle: Input \"project\" contains illegal characters or whitespace: \"my app\""},
      {"project a 1.0 x\nproject b 1.0 y", "FATAL", "Error in project.wendle: Multiple \"project\" statements in file"},
      {"project a 1.0 { }", "FATAL", "Error in project.wendle: Input \"description\" requires a non-empty value."},
      {"project a 1.10 x", "FATAL", "Error in project.wendle: Invalid version string: \"1.10\""},
      {"project a 1.0 x\napp foo -exetype dll", "FATAL",
       "Error in project.wendle: Input \"exetype\" is not one of (kit, exe): \"dll\""},
      {"project a 1.0 x\napp foo -console", "FATAL", "Error in project.wendle: Unknown option: \"-console\""},
      {"project a 1.0 x\napp foo extra", "FATAL", "Error in project.wendle: Unknown option: \"extra\""},
      {"project a 1.0 x\napp ../evil", "FATAL",
       "Error in project.wendle: Input \"name\" contains illegal characters or whitespace: \"../evil\""},
      {"project a 1.0 x\nrequire foo", "FATAL",
       "Error in project.wendle: wrong # args: should be \"require name version ?options?\""},
      {"project a 1.0 x\nrequire foo 8.5-8.6-9.0", "FATAL",
       "Error in project.wendle: Invalid version requirement: \"8.5-8.6-9.0\""},
      {"project a 1.0 x\nrequire foo 8.6 -global", "FATAL", "Error in project.wendle: Unknown option: \"-global\""},
      {"project a 1.0 x\ndist \"my dist\" {*.txt}", "FATAL",
       "Error in project.wendle: Input \"testname\" contains illegal characters or whitespace: \"my dist\""},
      {"project a 1.0 x\ndist d {a}\ndist d {b}", "FATAL", "Error in project.wendle: Duplicate distribution: \"d\""},
      {"project a 1.0 x\nset x 1", "FATAL", "Error in project.wendle: invalid command name \"set\""},
      {"project a 1.0 x\nputs [exec ls]", "FATAL", "Error in project.wendle: invalid command name \"exec\""},
      {"app foo", "FATAL", "The project.wendle file doesn't define a project.\nPlease add a \"project\" statement."},
      {"", "FATAL", "The project.wendle file doesn't define a project.\nPlease add a \"project\" statement."},
      // Whatever else stops the script: where, in Tcl's words.
      {"project a 1.0 {x", "FATAL", "Error in project.wendle at line 1: missing close-brace"},
      {"project a 1.0 x\n\napp a\napp b {\n-gui", "FATAL", "Error in project.wendle at line 4: missing close-brace"},
      {"project a 1.0 x\nhomepage \"a\"b", "FATAL",
       "Error in project.wendle at line 2: extra characters after close-quote"},
      {"project a 1.0 $x", "FATAL", "Error in project.wendle at line 1: can't read \"x\": no such variable"},
      {"project a 1.0 x\n# {\nhomepage \\\n [list $y]", "FATAL",
       "Error in project.wendle at line 4: can't read \"y\": no such variable"},
  };
  for (const auto& c : cases) {
    for (ProjectReader reader : {ProjectReader::kPlainFirst, ProjectReader::kSandbox}) {
      // A fresh project for each reader: metadata left by the first could trip the check for a
      // second "project" statement.
      testing::TestProject t;
      try {
        t.project.LoadText(c.file, reader);
        ADD_FAILURE() << c.file;
      } catch (const Failure& f) {
        EXPECT_EQ(f.code(), c.code) << c.file;
        EXPECT_EQ(f.message(), c.message) << c.file;
      }
    }
  }
}

// A file of literal statements is read without a sandbox, into what the
// sandbox makes of it; anything else is evaluated.
TEST(Project, LiteralFilesNeedNoSandbox) {
  // The plain field is the choice expected of the default reader. The false cases hold more than
  // literal statements: a second command after a semicolon, a variable to substitute, a command
  // written as ::app. Braces, comments and a newline inside quotes still count as literal.
  struct Case {
    std::string file;
    bool plain;
  } cases[] = {
      {Demo(), true},
      {"project my-app 1.0 \"  A   tidy  project  \"\nrequire Tk 8.6\napp a\napp a -gui\n", true},
      {"# The demo\nproject d 1.0 {Braced {and nested}}\nhomepage http://example.com/d\n"
       "dist all {\n  %apps\n  {docs/*.html}\n}\nprovide d\nrequire json 1.3 -local\n", true},
      {"project d 1.0 \"Two\nlines\"\napp d -exetype exe -gui\n", true},
      {"project d 1.0 x; app d", false},
      {"project d 1.0 x\nhomepage $tcl_version", false},
      {"project d 1.0 x\ndist d {a}\n::app d", false},
  };
  for (const auto& c : cases) {
    // The contexts must be separate because sandbox_stock lives there: the forced sandbox run
    // would set it and hide which way the default reader went.
    testing::TestProject plain, sandboxed;
    plain.project.LoadText(c.file);
    sandboxed.project.LoadText(c.file, ProjectReader::kSandbox);
    EXPECT_EQ(plain.project.Metadata(), sandboxed.project.Metadata()) << c.file;
    // The host takes stock of a sandbox when it makes its first.
    EXPECT_EQ(plain.ctx.tcl.sandbox_stock.has_value(), !c.plain) << c.file;
  }
}

// Editors on Windows save UTF-8 with a byte order mark and CR LF line ends;
// Tcl reads such a script as if neither were there.
TEST(Project, FileSavedWithAByteOrderMarkLoads) {
  // The mark stands before a command in one file and before a comment in the other. The second
  // file also has two commands on one line, a form that goes to the sandbox. An application name
  // of exactly "d" shows that no carriage return stuck to the word.
  for (const std::string& file : {std::string("\xEF\xBB\xBFproject d 1.0 x\r\napp d\r\n"),
                                  std::string("\xEF\xBB\xBF# made on Windows\r\nproject d 1.0 {x}; app d\r\n")}) {
    testing::TestProject t(testing::FixedShell("8.6.13", "/opt/tcl/bin/tclsh"));
    t.MakeProject(file);
    ASSERT_TRUE(t.project.FindRoot());
    t.project.LoadInfo();
    EXPECT_EQ(t.project.Name(), "d") << file;
    EXPECT_EQ(t.project.AppNames(), Words{"d"}) << file;
  }
}

// The project file is found and read through the run's disk: a tree held in
// memory loads, and one whose file cannot be read (for root too) stops the
// run with the reason.
TEST(Project, UnreadableProjectFile) {
  using Op = testing::MemoryDisk::Op;
  const std::string file = "/memory/proj/project.wendle";
  struct Case {
    Op op;
    // Zero means that nothing is denied, and op is then not used.
    int err;
    std::string message;  // "" for a file that loads
  } cases[] = {
      {Op::kStat, 0, ""},
      {Op::kOpen, EACCES, "couldn't open \"" + file + "\": permission denied"},
      {Op::kRead, EIO, "error reading \"" + file + "\": I/O error"},
  };
  for (const auto& c : cases) {
    testing::TestProject t;
    testing::MemoryDisk disk;
    disk.AddFile(file, "project d 1.0 x\napp d\n");
    disk.MakeDirs("/memory/proj/lib/sub");
    if (c.err) disk.Deny(file, c.op, c.err);
    // Has to happen before FindRoot, which keeps its first answer; the tree exists on this disk
    // alone.
    t.ctx.disk = &disk;
    t.ctx.cwd = "/memory/proj/lib/sub";
    // Holds in the denied cases too: finding the root does not depend on opening or reading the
    // file, so the error first appears in LoadInfo.
    ASSERT_TRUE(t.project.FindRoot());
    EXPECT_EQ(t.project.Root(), "/memory/proj");
    try {
      t.project.LoadInfo();
      // Reached only when LoadInfo returned, so a denied case, whose message is not empty, fails
      // here.
      EXPECT_EQ(c.message, "");
      EXPECT_EQ(t.project.AppNames(), Words{"d"});
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      EXPECT_EQ(f.message(), "Cannot read the project file: " + c.message);
    }
  }
}

TEST(Project, NestingDeepEnoughToOverflowTheParserIsRefused) {
  // The first text is 100000 balanced brackets, the second 50000 array references, each opened
  // inside the index of the one before. The second is never closed either, yet the nesting error
  // must be the one reported.
  std::string deep[] = {std::string(100000, '[') + std::string(100000, ']'), [] {
                          std::string s;
                          for (int i = 0; i < 50000; ++i) s += "$a(";
                          return s;
                        }()};
  for (const auto& nest : deep) {
    testing::TestProject t;
    try {
      t.project.LoadText("project a 1.0 x\n\nhomepage " + nest);
      ADD_FAILURE();
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      EXPECT_EQ(f.message(), "Error in project.wendle at line 3: too many nested substitutions");
    }
  }
}

TEST(Project, LoadInfoChecksTheShellAgainstTheRequirement) {
  const std::string missing =
      "WARNING: Wendle cannot find the platform tclsh; it isn't\n"
      "on the PATH.  Please install ActiveTcl, or identify the\n"
      "correct tclsh using 'wendle config helper.tclsh'.\n\n";
  const std::string unknown =
      "WARNING: Wendle cannot identify the version of the \n"
      "current tclsh.  This implies that Wendle cannot execute\n"
      "it.  Please verify that the tclsh is working properly.\n\n";
  struct Case {
    std::string require, version, path, out;
  };
  // The default requirement 8.6 and the open-ended 8.5- both accept 8.6.13, while 8.7 does not. An
  // empty or malformed version cannot be compared, so it gives the "cannot identify" warning
  // whatever is required. In the last case the version is readable but the path is empty, and the
  // missing shell is the only thing reported.
  for (const Case& c : std::vector<Case>{
           {"", "8.6.13", "/opt/tcl/bin/tclsh", ""},
           {"require Tcl 8.5-\n", "8.6.13", "/opt/tcl/bin/tclsh", ""},
           {"require Tcl 8.7\n", "8.6.13", "/opt/tcl/bin/tclsh",
            "WARNING: Your project requires Tcl 8.7, but the current\n"
            "tclsh is for Tcl 8.6.13.  Please change your requirement,\n"
            "or install the desired version of Tcl.\n\n"},
           {"require Tcl 8.7\n", "", "/opt/tcl/bin/tclsh", unknown},
           // A shell that answers with something other than a version.
           {"require Tcl 8.6\n", "garbage\tx\nmore", "/opt/tcl/bin/tclsh", unknown},
           {"", "tclsh 8.6.13", "/opt/tcl/bin/tclsh", unknown},
           {"require Tcl 8.7\n", "8.6.13", "", missing},
       }) {
    bool prefetched = false;
    TclShell shell = testing::FixedShell(c.version, c.path);
    // Set before the shell is handed over, because Project takes it by value. The flag it refers
    // to is declared ahead of t and so outlives the project.
    shell.prefetch = [&] { prefetched = true; };
    testing::TestProject t(shell);
    t.MakeProject("project a 1.0 x\n" + c.require);
    ASSERT_TRUE(t.project.FindRoot());
    t.project.LoadInfo();
    EXPECT_TRUE(prefetched);
    EXPECT_EQ(t.out.str(), c.out) << c.require << c.version << c.path;
  }
}

// Both levels hold a project file, so a walk that went on past the first would answer "outer". The
// files are empty: finding the root does not involve their content.
TEST(Project, FindRootWalksUpToTheNearestProjectFile) {
  testing::TestProject t;
  t.dir.Write("outer/project.wendle", "");
  t.dir.Write("outer/inner/project.wendle", "");
  fs::create_directories(t.dir / "outer/inner/a/b/c");
  t.ctx.cwd = t.dir / "outer/inner/a/b/c";
  EXPECT_TRUE(t.project.FindRoot());
  EXPECT_EQ(t.project.Root(), t.dir / "outer/inner");
  EXPECT_EQ(t.project.LibPath(), tcl::ListQuote({t.dir / "outer/inner/lib"}));
}

// Relies on the machine having no project file in "/", from where there is nothing further up to
// search. Root() must then throw rather than return an empty path.
TEST(Project, OutsideAnyTree) {
  testing::TestProject t;
  t.ctx.cwd = "/";
  EXPECT_FALSE(t.project.FindRoot());
  EXPECT_FALSE(t.project.InTree());
  EXPECT_THROW(t.project.Root(), Failure);
}

// Read as a pattern, pro[j] would match a directory named proj and not the one made here.
TEST(Project, GlobAndWendleDir) {
  testing::TestProject t;
  t.MakeProject("project a 1.0 x\n", "pro[j]");
  // A root whose name holds glob characters is matched literally.
  t.dir.Write("pro[j]/lib/one/pkgIndex.tcl", "");
  fs::create_directories(t.dir / "pro[j]/lib/two");
  Project& p = t.project;
  ASSERT_TRUE(p.FindRoot());
  Words dirs = p.GlobDirs({"lib", "*"});
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (Words{t.dir / "pro[j]/lib/one", t.dir / "pro[j]/lib/two"}));
  // The directory lib/two holds no .tcl file and adds nothing; on the next line a missing
  // directory gives an empty list, not a failure.
  EXPECT_EQ(p.GlobFiles({"lib", "*", "*.tcl"}), (Words{t.dir / "pro[j]/lib/one/pkgIndex.tcl"}));
  EXPECT_TRUE(p.GlobFiles({"nothing", "*"}).empty());
  EXPECT_EQ(p.WendleDir({"build.log"}), t.dir / "pro[j]/.wendle/build.log");
  EXPECT_TRUE(fs::is_directory(t.dir / "pro[j]/.wendle"));
}

}  // namespace
}  // namespace wendle
