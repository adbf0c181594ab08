#include "support/glob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <tuple>

#include "memory_disk.h"
#include "support/failure.h"
#include "support/tcl.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle {
namespace {

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// On a real tree, the disk's glob finds what Tcl's own finds, pattern for
// pattern: braces, hidden names, plain and doubled separators, links (a
// directory's and a dangling one), names outside ASCII and patterns that
// lead out of the directory and back.  (Tcl's -tails of an empty pattern
// reads past the directory's name, so that one is not compared.)
TEST(Glob, FindsWhatTclsGlobFinds) {
  testing::ScratchDir d;
  const std::string root = d / "r[1]";
  for (const char* file : {"top.txt", ".hidden", "d/a.txt", "d/b.txt", "d/c.tcl", "d/.h/x", "d/sub/deep.tcl",
                           "e/a.txt", "e/b.txt", "caf\xc3\xa9/u.txt", "star/*"})
    d.Write(std::string("r[1]/") + file, "x");
  fs::create_directory_symlink(root + "/d", root + "/link");
  fs::create_symlink(root + "/nowhere", root + "/dangling");
  tcl::Host host;
  for (const char* pattern :
       {"*", "*.txt", "d/*", "d/*/*", "*/*.tcl", ".*", "*/.*", ".*/*", "{d,e}/*", "{e,d}/{b,a}.txt",
        "d/{a,{b,c}}.*", "d//a.txt", "d/./a.txt", "d/../top.txt", "d/", "*/", "missing/*", "top.txt", "missing",
        "top.txt/x", "link/*", "dangling", "d/[ab].txt", "d/?.txt", "d/\\a.txt", "star/\\*", "caf\xc3\xa9/*",
        "caf?/*", "/top.txt", "[d]/sub/*", "*/sub", "d/sub/*.tcl"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(Sorted(GlobTails(RealDisk(), root, pattern)), Sorted(host.GlobTails(root, pattern)));
  }
  // A name that is no text in the system encoding comes back as the bytes
  // on disk (Tcl's would come back as another name).
  d.Write("r[1]/\xff/raw", "x");
  EXPECT_EQ(GlobTails(RealDisk(), root, "*/raw"), (std::vector<std::string>{"\xff/raw"}));
  EXPECT_EQ(GlobTails(RealDisk(), root, ""), (std::vector<std::string>{""}));
}

// In memory: the matches keep the order of each listing; a directory that
// cannot be listed, or a file whose type cannot be told, stops the search
// with a line naming it (for root too), while one that is not there is no
// match; unbalanced braces are named with their pattern.
TEST(Glob, UnlistableDirectoriesAndFailingStatsAreNamed) {
  using Op = testing::MemoryDisk::Op;
  testing::MemoryDisk disk;
  for (const char* file : {"/p/b/2", "/p/b/1", "/p/a/x", "/p/f"}) disk.AddFile(file, "");
  EXPECT_EQ(GlobTails(disk, "/p", "*/*"), (std::vector<std::string>{"a/x", "b/1", "b/2"}));
  EXPECT_EQ(GlobTails(disk, "/p", "{b,a}/*"), (std::vector<std::string>{"b/1", "b/2", "a/x"}));
  EXPECT_TRUE(GlobTails(disk, "/nothing", "*").empty());
  // A backslash at the end is a separator.
  EXPECT_EQ(GlobTails(disk, "/p", "a\\"), (std::vector<std::string>{"a/"}));
  EXPECT_EQ(GlobTails(disk, "/p", "a/\\"), (std::vector<std::string>{"a/"}));
  EXPECT_EQ(GlobTails(disk, "/p", "f\\"), (std::vector<std::string>{}));
  EXPECT_EQ(GlobTails(disk, "/p", "\\"), (std::vector<std::string>{""}));

  struct Case {
    std::string path;
    Op op;
    int err;
    std::string pattern, message;  // "" for no failure
  } cases[] = {
      {"/p/b", Op::kList, EACCES, "*/*", "couldn't read directory \"/p/b/\": permission denied"},
      {"/p", Op::kList, EIO, "*", "couldn't read directory \"/p/\": I/O error"},
      {"/p/a", Op::kStat, EACCES, "*/x", "could not read \"/p/a\": permission denied"},
      {"/p/f", Op::kStat, EIO, "f", "could not read \"/p/f\": I/O error"},
      {"/p/f", Op::kStat, ENOENT, "f", ""},
      {"", Op::kStat, 0, "a/{x", "Bad file pattern \"a/{x\": unmatched open-brace in file name"},
      {"", Op::kStat, 0, "x}", "Bad file pattern \"x}\": unmatched close-brace in file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    testing::MemoryDisk failing;
    for (const char* file : {"/p/b/1", "/p/a/x", "/p/f"}) failing.AddFile(file, "");
    if (c.err) failing.Deny(c.path, c.op, c.err);
    try {
      auto found = GlobTails(failing, "/p", c.pattern);
      EXPECT_EQ(c.message, "");
      EXPECT_TRUE(found.empty());
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "FATAL");
      EXPECT_EQ(f.message(), c.message);
    }
  }
}

// Passing over what cannot be examined, names are matched as Tcl's glob
// matches them, in the order of the listing; a directory that is there but
// cannot be listed is one line naming it, one that cannot be examined (or is
// no directory) has nothing.
TEST(Glob, PassingOverMatchesAsTclsGlobDoes) {
  const GlobOptions tcl_glob = {.unexamined = GlobOptions::kPassOver};
  testing::ScratchDir d;
  for (const char* name : {"app1", ".app-hidden", "other", "app-dir/x", "app2"}) d.Write(std::string("k/") + name, "");
  fs::create_symlink("nowhere", d / "k/app-dangling");
  tcl::Host host;
  for (const char* pattern : {"app*", ".app*", "*", "a?p[0-9]", "none*", "app\\1", "app-dir/*", "*/x"}) {
    EXPECT_EQ(GlobTails(RealDisk(), d / "k", pattern, tcl_glob), host.GlobTails(d / "k", pattern)) << pattern;
    EXPECT_EQ(GlobTails(RealDisk(), d / "k/", pattern, tcl_glob), host.GlobTails(d / "k/", pattern)) << pattern;
  }
  for (const std::string& dir : {d / "missing", d / "k/app1", d / "k/app-dangling"})
    EXPECT_TRUE(GlobTails(RealDisk(), dir, "*", tcl_glob).empty()) << dir;

  using Op = testing::MemoryDisk::Op;
  testing::MemoryDisk disk;
  disk.AddFile("/m/k/app1", "");
  disk.AddFile("/m/k/sub/app2", "");
  disk.Deny("/m/k/sub", Op::kStat, EACCES);
  EXPECT_EQ(GlobTails(disk, "/m/k", "*/app*", tcl_glob), (std::vector<std::string>{}));
  disk.Deny("/m/k", Op::kList, EIO);
  try {
    GlobTails(disk, "/m/k", "app*", tcl_glob);
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "FATAL");
    EXPECT_EQ(f.message(), "couldn't read directory \"/m/k/\": I/O error");
  }
  disk.Deny("/m/k", Op::kStat, EACCES);
  EXPECT_TRUE(GlobTails(disk, "/m/k", "app*", tcl_glob).empty());
}

// A type keeps regular files or directories of the last component, links
// followed, as [glob -types f] and [glob -types d] do; real paths join the
// matches to the directory with its links resolved, and an empty directory
// is the current one, named by its path where it cannot be listed.
TEST(Glob, TypesRealPathsAndTheCurrentDirectory) {
  using Op = testing::MemoryDisk::Op;
  testing::MemoryDisk disk;
  for (const char* file : {"/p/docs/a.txt", "/p/docs/man1/x", "/p/docs/man2/y"}) disk.AddFile(file, "");
  disk.AddLink("/p/docs/man3", "man1");
  disk.AddLink("/p/docs/b.txt", "a.txt");
  disk.AddLink("/p/docs/dangling.txt", "nowhere");
  disk.AddLink("/here", "/p");
  using V = std::vector<std::string>;
  struct Case {
    GlobOptions::Type type;
    const char* pattern;
    V found;
  } cases[] = {
      {GlobOptions::kAny, "*", V{"a.txt", "b.txt", "dangling.txt", "man1", "man2", "man3"}},
      {GlobOptions::kFiles, "*", V{"a.txt", "b.txt"}},
      {GlobOptions::kDirectories, "man*", V{"man1", "man2", "man3"}},
      {GlobOptions::kDirectories, "man1", V{"man1"}},
      {GlobOptions::kFiles, "man1", V{}},
      {GlobOptions::kFiles, "*/*", V{"man1/x", "man2/y", "man3/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    for (auto unexamined : {GlobOptions::kReport, GlobOptions::kPassOver}) {
      EXPECT_EQ(Sorted(GlobTails(disk, "/p/docs", c.pattern, {.unexamined = unexamined, .type = c.type})), c.found);
      V real;
      for (const auto& tail : c.found) real.push_back("/p/docs/" + tail);
      const GlobOptions options = {.unexamined = unexamined, .type = c.type, .real_paths = true};
      EXPECT_EQ(Sorted(GlobTails(disk, "/here/docs", c.pattern, options)), real);
    }
  }
  EXPECT_TRUE(GlobTails(disk, "/nowhere", "*", {.real_paths = true}).empty());

  disk.SetCurrentDir("/p");
  EXPECT_EQ(GlobTails(disk, "", "docs/*.txt"), (V{"docs/a.txt", "docs/b.txt", "docs/dangling.txt"}));
  EXPECT_EQ(GlobTails(disk, "", "*"), (V{"docs"}));
  EXPECT_EQ(GlobTails(disk, "", "./docs/a*"), (V{"./docs/a.txt"}));
  for (auto [dir, message] : {std::pair{".", "couldn't read directory \"/p/\": permission denied"},
                              std::pair{"docs", "couldn't read directory \"docs/\": permission denied"}}) {
    testing::MemoryDisk denied;
    denied.AddFile("/p/docs/a.txt", "");
    denied.SetCurrentDir("/p");
    denied.Deny(dir, Op::kList);
    try {
      GlobTails(denied, "", "*/*");
      ADD_FAILURE() << dir;
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), message);
    }
  }
}

// Every regular file below a directory, hidden ones and links to files
// too, but not what a link to a directory leads to; a directory that cannot
// be listed or a name that cannot be examined is named.
TEST(Glob, FilesBelowADirectory) {
  using Op = testing::MemoryDisk::Op;
  auto tree = [](testing::MemoryDisk& disk) {
    for (const char* file : {"/t/b/.hidden", "/t/b/c/d", "/t/a", "/t/a.x"}) disk.AddFile(file, "12");
    disk.AddLink("/t/up", "/t");
    disk.AddLink("/t/b/copy", "../a");
    disk.AddLink("/t/b/dangling", "nowhere");
  };
  testing::MemoryDisk disk;
  tree(disk);
  std::vector<std::string> paths;
  for (const auto& file : FilesBelow(disk, "/t")) {
    paths.push_back(file.path);
    EXPECT_EQ(file.info.kind, FileInfo::kRegular);
    EXPECT_EQ(file.info.size, 2u);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "a.x", "b/.hidden", "b/c/d", "b/copy"}));
  for (auto [path, op, message] :
       {std::tuple{"/t/b/c", Op::kList, "couldn't read directory \"/t/b/c/\": permission denied"},
        std::tuple{"/t/a.x", Op::kStat, "could not read \"/t/a.x\": permission denied"}}) {
    testing::MemoryDisk denied;
    tree(denied);
    denied.Deny(path, op);
    try {
      FilesBelow(denied, "/t");
      ADD_FAILURE() << path;
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), message);
    }
  }
}

}  // namespace
}  // namespace wendle
