// Distribution file tables and zip names for a given platform, in process.
#include "delivery/dist.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "archive/zip_reader.h"
#include "memory_disk.h"
#include "support/failure.h"
#include "support/files.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// A loaded project.
struct DistRun : TestProject {
  std::string root;
  explicit DistRun(const std::string& project_file) {
    MakeProject(project_file);
    root = dir / "proj";
    project.FindRoot();
    project.LoadText(project_file);
  }
};

// Entry has no equality operator, so the table is turned into pairs, which the test macros can
// compare whole, order included.
std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<dist::Entry>& table) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : table) out.emplace_back(e.path, e.file);
  return out;
}

TEST(DistTable, ProductsNamedForTheGivenPlatform) {
  DistRun t(R"(project myproj 1.0 "Windows build"
app foo
app bar -exetype exe
provide mylib
dist install-%platform {%apps %libs {docs/%apps} {%libs *}}
)");
  // A percent word inside a longer pattern is an ordinary glob pattern.
  t.dir.Write("proj/docs/%apps", "literal");
  // The braces in the dist line keep "%libs *" one list element; it is not equal to "%libs", so it
  // is globbed and finds this file by its space and "x".
  t.dir.Write("proj/%libs x", "literal");
  using P = std::vector<std::pair<std::string, std::string>>;
  // The two executables and the library zip are never written here, yet they are expected, because
  // product entries skip the disk check that glob matches go through. Only the app with exetype
  // exe carries the platform in its name.
  EXPECT_EQ(Pairs(dist::FileTable(t.ctx, t.project, "install-%platform", "win32-ix86")),
            (P{{"bin/foo-1.0.kit", t.root + "/bin/foo-1.0.kit"},
               {"bin/bar-1.0-win32-ix86.exe", t.root + "/bin/bar-1.0-win32-ix86.exe"},
               {"lib/package-mylib-1.0-tcl.zip", t.root + "/.wendle/teapot/package-mylib-1.0-tcl.zip"},
               {"docs/%apps", t.root + "/docs/%apps"},
               {"%libs x", t.root + "/%libs x"}}));
  EXPECT_EQ(dist::ZipName(t.project, "install-%platform", "win32-ix86"), "myproj-1.0-install-win32-ix86.zip");
}

TEST(DistMake, PlatformMustBeAPlainWord) {
  DistRun t(R"(project myproj 1.0 "Escapes"
app bar -exetype exe
dist install %apps
)");
  for (const char* platform : {"/../../../../x", "linux x86", "a/b"}) {
    try {
      dist::Make(t.ctx, t.project, "install", platform);
      // Reached only when Make returns without throwing; the failure is recorded and the loop goes
      // on to the next platform.
      ADD_FAILURE() << platform;
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      EXPECT_EQ(f.message(), std::string("Input \"platform\" contains illegal characters or whitespace: \"") +
                                 platform + "\"");
    }
  }
  // Make checks the platform before it prints its "Making" line or opens the output, so a refusal
  // leaves neither text nor a zip in the project root.
  EXPECT_EQ(t.out.str(), "");
  for (const auto& e : fs::directory_iterator(t.root)) EXPECT_NE(e.path().extension(), ".zip") << e.path();
}

// The tree is listed, examined and read through the run's disk: a directory
// that cannot be listed, a file that cannot be examined, opened or read (for
// root too) stops the distribution with one line naming it, and the old zip
// stays as it was, with no temporary archive beside it.
TEST(DistMake, UnreadableFilesAndDirectoriesAreNamed) {
  using Op = MemoryDisk::Op;
  const std::string project = "project p 0.1 \"In memory\"\ndist d {README.md docs/* {*/*.txt}}\n";
  struct Case {
    std::string path;
    Op op;
    int err;
    std::string message;  // "" for a zip that is made
  } cases[] = {
      {"", Op::kList, 0, ""},
      {"/m/p/docs", Op::kList, EACCES, "couldn't read directory \"/m/p/docs/\": permission denied"},
      {"/m/p", Op::kList, EIO, "couldn't read directory \"/m/p/\": I/O error"},
      {"/m/p/notes", Op::kStat, EACCES, "could not read \"/m/p/notes\": permission denied"},
      {"/m/p/docs/a.html", Op::kStat, EIO, "could not read \"/m/p/docs/a.html\": I/O error"},
      {"/m/p/README.md", Op::kOpen, EACCES, "couldn't open \"/m/p/README.md\": Permission denied"},
      {"/m/p/notes/n.txt", Op::kRead, EIO, "error reading \"/m/p/notes/n.txt\": Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TestProject t;
    MemoryDisk disk;
    disk.AddFile("/m/p/README.md", "read me\n");
    disk.AddFile("/m/p/docs/a.html", "<p>a</p>\n");
    disk.AddFile("/m/p/notes/n.txt", "note\n");
    disk.AddFile("/m/p/p-0.1-d.zip", "old");
    LoadOnDisk(t.ctx, t.project, disk, "/m/p", project);
    if (c.err) disk.Deny(c.path, c.op, c.err);
    try {
      dist::Make(t.ctx, t.project, "d");
      EXPECT_EQ(c.message, "");
      std::string zip = disk.Read("/m/p/p-0.1-d.zip").value_or("");
      ZipReader reader = ZipReader::Parse(zip);
      Words names;
      for (const auto& m : reader.Members()) names.emplace_back(m.name);
      EXPECT_EQ(names, (Words{"p/README.md", "p/docs/a.html", "p/notes/n.txt"}));
      EXPECT_EQ(reader.Extract(reader.Members()[2]), "note\n");
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      EXPECT_EQ(f.message(), c.message);
      EXPECT_EQ(disk.Read("/m/p/p-0.1-d.zip"), "old");
    }
    EXPECT_EQ(disk.Names("/m/p"), (Words{"README.md", "docs", "notes", "p-0.1-d.zip", "project.wendle"}));
    // The tree is searched before the zip is named.
    bool found = c.err == 0 || c.op == Op::kOpen || c.op == Op::kRead;
    EXPECT_EQ(t.out.str(), found ? "Making p-0.1-d.zip...\n" : "");
  }
}

}  // namespace
}  // namespace wendle::testing
