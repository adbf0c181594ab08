#include "support/template.h"

#include <gtest/gtest.h>

#include "memory_disk.h"
#include "support/failure.h"
#include "testutil.h"

namespace wendle {
namespace {

TEST(MapSubst, Cases) {
  struct {
    const char* name;
    std::string text;
    SubstTable vars;
    std::string want;
  } cases[] = {
      {"worked example",
       "\n    # -wendle-provide-begin DO NOT EDIT BY HAND\n    package provide %package %version\n"
       "    # -wendle-provide-end\n    ",
       {{"package", "mylib"}, {"version", "1.2"}},
       "# -wendle-provide-begin DO NOT EDIT BY HAND\npackage provide mylib 1.2\n# -wendle-provide-end\n"},
      {"values are never rescanned", "%a %b", {{"a", "%b"}, {"b", "x"}}, "%b x\n"},
      {"four backslashes give two, backslash n stays", "a\\\\\\\\b \\n", {}, "a\\\\b \\n\n"},
      {"empty text", "", {}, "\n"},
      {"white space only", " \n\t \n ", {}, "\n"},
      {"less indented lines keep theirs, more indented keep the surplus",
       "\n    a\n  b\n      c\n", {}, "a\n  b\n  c\n"},
      {"unknown placeholders stay", "%apps %appname", {{"appname", "x"}}, "%apps x\n"},
      {"first declared key wins on a prefix", "%ab", {{"a", "1"}, {"ab", "2"}}, "1b\n"},
      {"the longer key wins when declared first", "%ab", {{"ab", "2"}, {"a", "1"}}, "2\n"},
      {"a value with a double backslash is inserted as is", "%v", {{"v", "\\\\"}}, "\\\\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MapSubst(c.text, c.vars), c.want) << c.name;
}

TEST(MapReplace, FirstKeyWinsAndEmptyKeysNeverMatch) {
  EXPECT_EQ(MapReplace("abcab", {{"", "X"}, {"ab", "1"}, {"abc", "2"}, {"c", "3"}}), "131");
  EXPECT_EQ(MapReplace("aaa", {{"aa", "a"}}), "aa");
  EXPECT_EQ(MapReplace("x", PairsOf({"x", "y", "z"})), "y");
}

TEST(TsubstMargin, Cases) {
  struct {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"worked example", "\n    |<--\n    Name: $n\n    ", "Name: $n\n"},
      {"no mark keeps everything", "\n    Name: $n\n    ", "\n    Name: $n\n    "},
      {"mark in column 0 removes nothing", "|<-- margin\n    a\n  b\n", "    a\n  b\n"},
      {"only lines with the exact margin lose it", "  \n  |<--\n  a\n b\n\tc\n  ", "a\n b\n\tc\n"},
      {"mark without a following newline", "  |<--", "  |<--"},
      {"mark not at the start", "x\n|<--\ny", "x\n|<--\ny"},
  };
  for (const auto& c : cases) EXPECT_EQ(TsubstMargin(c.text), c.want) << c.name;
}

TEST(TSubst, SubstitutesInTheCurrentScope) {
  tcl::Host host;
  Tcl_Interp* interp = host.interp();
  tcl::Eval(interp, "set n x; proc twice {s} {return $s$s}");
  EXPECT_EQ(TSubst(interp, "\n    |<--\n    Name: $n [twice ab]\\t!\n    "), "Name: x abab\t!\n");
  try {
    TSubst(interp, "$nosuch");
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.message(), "can't read \"nosuch\": no such variable");
  }
}

TEST(GenTree, WritesUnderTheRootAndLeavesIdenticalFilesAlone) {
  testing::MemoryDisk disk;
  WriteScope scope("/memory/proj", disk);
  GenTree(scope, "/memory/proj", {{"lib/foo/pkgIndex.tcl", "one"}, {"README.md", "two\n"}});
  EXPECT_EQ(disk.Read("/memory/proj/lib/foo/pkgIndex.tcl"), "one");
  EXPECT_EQ(disk.Read("/memory/proj/README.md"), "two\n");

  uint64_t before = disk.MTime("/memory/proj/lib/foo/pkgIndex.tcl");
  GenTree(scope, "/memory/proj", {{"lib/foo/pkgIndex.tcl", "one"}});
  EXPECT_EQ(disk.MTime("/memory/proj/lib/foo/pkgIndex.tcl"), before);
  GenTree(scope, "/memory/proj", {{"lib/foo/pkgIndex.tcl", "changed"}});
  EXPECT_EQ(disk.Read("/memory/proj/lib/foo/pkgIndex.tcl"), "changed");
  // The paths are joined and normalized, so one that climbs out is refused.
  EXPECT_THROW(GenTree(scope, "/memory/proj", {{"../elsewhere", "x"}}), Failure);
  EXPECT_EQ(disk.Names("/memory"), std::vector<std::string>{"proj"});
}

// The project's variant writes below the root, wherever the run stands.
TEST(GenTree, WritesBelowTheProjectRoot) {
  testing::TestProject t;
  t.MakeProject("project p 1.0 x\n");
  ASSERT_TRUE(t.project.FindRoot());
  t.ctx.cwd = t.dir.path();
  GenTree(t.project, {{"lib/foo/pkgIndex.tcl", "one"}});
  EXPECT_EQ(t.dir.Read("proj/lib/foo/pkgIndex.tcl"), "one");
}

TEST(GenTree, NeedsAProjectRoot) {
  testing::TestProject t;
  try {
    GenTree(t.project, {{"x", "y"}});
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "ASSERT");
  }
}

TEST(GenFile, AppliesTheCallersKeysOnly) {
  testing::ScratchDir d;
  d.Write("in.txt", "NAME is %NAME \\\\ here\n");
  GenFile(WriteScope(d.path()), d / "in.txt", d / "out/x.txt", {{"NAME", "demo"}, {"%", "!"}});
  EXPECT_EQ(d.Read("out/x.txt"), "demo is !demo \\\\ here\n");
  try {
    GenFile(WriteScope(d.path()), d / "missing", d / "y", {});
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code().substr(0, 5), "POSIX");
  }
}

}  // namespace
}  // namespace wendle
