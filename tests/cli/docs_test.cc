// End-to-end: the docs tool.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/util.h"
#include "testutil.h"

namespace wendle::testing {
namespace {

class DocsCliTest : public ::testing::Test {
 protected:
  DocsCliTest() {
    cli.home.Write("p/project.wendle", "project demo 1.2 \"Demo project\"\n");
    root = cli.home / "p";
    cli.cwd = root;
  }

  bool Exists(const std::string& rel) const { return std::filesystem::exists(root + "/" + rel); }
  std::string Read(const std::string& rel) const { return cli.home.Read("p/" + rel); }
  void Write(const std::string& rel, const std::string& text) const { cli.home.Write("p/" + rel, text); }

  Cli cli;
  std::string root;
};

TEST_F(DocsCliTest, NoDocsDirectoryDoesNothing) {
  CliResult r = cli.Run({"docs"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n");
}

TEST_F(DocsCliTest, FormatsEverything) {
  Write("docs/index.wendledoc", "<document Index>See <xref mytool(1)>.</document>");
  Write("docs/guide/part/deep.wendledoc", "<xref mytool(1)#OPTIONS>");
  Write("docs/guide/a.wendledoc", "<xref elsewhere>");
  Write("docs/man1/mytool.manpage", "<manpage mytool(1) \"The tool\"><section OPTIONS></manpage>");
  Write("docs/mann/mylib.manpage", "<manpage mylib(n) Library><xref #nowhere></manpage>");
  Write("docs/.hidden.wendledoc", "never");
  CliResult r = cli.Run({"docs"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Writing " + root + "/docs/index.html\n" +
                       "Writing " + root + "/docs/guide/a.html\n" +
                       "Warning: Unrecognized xref \"elsewhere\"\n in " + root + "/docs/guide/a.wendledoc\n" +
                       "Writing " + root + "/docs/guide/part/deep.html\n" +
                       "Writing " + root + "/docs/man1/mytool.html\n" +
                       "Writing " + root + "/docs/man1/index.html\n" +
                       "Writing " + root + "/docs/mann/mylib.html\n" +
                       "Warning: unknown anchor, \"nowhere\"\n" +
                       "Writing " + root + "/docs/mann/index.html\n" +
                       "\n");
  std::string index = Read("docs/index.html");
  EXPECT_NE(index.find("<h1 class=\"header\">demo 1.2 -- Demo project</h1>\n<h1>Index</h1>\n"
                       "See <a href=\"./man1/mytool.html\">mytool(1)</a>.<hr>"),
            std::string::npos);
  EXPECT_EQ(Read("docs/guide/part/deep.html"), "<a href=\"../../man1/mytool.html#OPTIONS\">OPTIONS</a>");
  EXPECT_NE(Read("docs/man1/mytool.html").find("<h1 class=\"header\">demo 1.2: Demo project</h1>"), std::string::npos);
  EXPECT_NE(Read("docs/man1/index.html").find("<h1>Section 1: Applications</h1>"), std::string::npos);
  EXPECT_FALSE(Exists("docs/.hidden.html"));
}

TEST_F(DocsCliTest, Targets) {
  Write("docs/top.wendledoc", "top");
  Write("docs/guide/g.wendledoc", "<xref mytool(1)>");
  Write("docs/manual/x.manpage", "<manpage x(n) X>");

  CliResult r = cli.Run({"docs", "guide"});
  EXPECT_EQ(r.out, "Writing " + root + "/docs/guide/g.html\n\n");
  EXPECT_EQ(Read("docs/guide/g.html"), "<a href=\"../man1/mytool.html\">mytool(1)</a>");
  EXPECT_FALSE(Exists("docs/top.html"));

  r = cli.Run({"docs", "manual"});
  EXPECT_EQ(r.out, "Writing " + root + "/docs/manual/x.html\nWriting " + root + "/docs/manual/index.html\n\n");
  EXPECT_NE(Read("docs/manual/index.html").find("<h1>Man Pages</h1>"), std::string::npos);

  r = cli.Run({"docs", "docs"});
  EXPECT_EQ(r.out, "Writing " + root + "/docs/top.html\n\n");

  r = cli.Run({"docs", "docs/guide/g.wendledoc"});
  EXPECT_EQ(r.out, "Writing " + root + "/docs/guide/g.html\n\n");
}

TEST_F(DocsCliTest, TargetFailures) {
  Write("docs/sub/.keep", "");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"docs", "mann"}, "There is no man page directory called \"mann\".\n"},
      {{"docs", "nosuch"}, "Unrecognized document target: \"nosuch\"\n"},
      {{"docs", "a", "b"}, "Usage: wendle docs ?<target>?\n"},
  };
  for (const auto& c : cases) {
    CliResult r = cli.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
  CliResult r = cli.Run({"docs", "sub"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Warning: no documents to format in " + root + "/docs/sub\n\n");
  Write("docs/x.wendledoc", "x");
  r = cli.Run({"docs", "docs"});
  EXPECT_EQ(r.out, "Writing " + root + "/docs/x.html\n\n");

  Write("notes.wendledoc", "notes");
  r = cli.Run({"docs", "notes.wendledoc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Writing " + root + "/notes.html\nDocument file \"" + root +
                       "/notes.wendledoc\" is not in the project document tree.\n");
  EXPECT_FALSE(Exists("notes.html"));

  // A document named like its own page is not overwritten by it.
  Write("docs/page.html", "<h1>x</h1>");
  r = cli.Run({"docs", "docs/page.html"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Writing " + root + "/docs/page.html\nCannot format " + root +
                       "/docs/page.html: the page would replace the document itself.\n");
  EXPECT_EQ(Read("docs/page.html"), "<h1>x</h1>");
}

TEST_F(DocsCliTest, DocumentErrors) {
  Write("docs/a.wendledoc", "fine");
  Write("docs/b.wendledoc", "one\n  <section Bad x>");
  Write("docs/b.html", "old");
  Write("docs/c.wendledoc", "later");
  CliResult r = cli.Run({"docs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Writing " + root + "/docs/a.html\nWriting " + root +
                       "/docs/b.html\nError in macro at line 2, column 2:\n<section Bad x>\n"
                       "--> Invalid section ID: \"Bad\"\n");
  EXPECT_EQ(Read("docs/a.html"), "fine");
  EXPECT_EQ(Read("docs/b.html"), "old");
  EXPECT_FALSE(Exists("docs/c.html"));

  // Every error of the document's own making reads alike: the page being
  // written, then where and what.
  struct Case {
    const char* doc;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{
           {"<b x", "Error in reading macro at line 1, column 0:\n<>\n--> Unexpected EOF in macro:\n<b x\n"},
           {"<macro textcmd nosuch>\n\nplain", "Error in plain text at line 1, column 22:\n<nosuch {\n\nplain}>\n"
                                                "--> invalid command name \"nosuch\"\n"},
           {"<do {after 0 {error boom}}><do {update}>",
            "Error in macro at line 1, column 27:\n<do {update}>\n--> boom (\"after\" script)\n"},
       }) {
    Write("docs/b.wendledoc", c.doc);
    r = cli.Run({"docs", "docs"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Writing " + root + "/docs/a.html\nWriting " + root + "/docs/b.html\n" + c.says);
  }

  Write("docs/mann/bad.manpage", "<manpage bad \"No section\">");
  r = cli.Run({"docs", "mann"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Writing " + root + "/docs/mann/bad.html\nError in macro at line 1, column 0:\n"
                   "<manpage bad \"No section\">\n--> invalid value \"bad\"\n");
  EXPECT_FALSE(Exists("docs/mann/index.html"));
}

// The documents of a docs directory that is a symbolic link to a directory in
// the tree are still in the document tree, at the link target's depth.
TEST_F(DocsCliTest, DocsDirectoryThatIsASymbolicLink) {
  Write("shared/top.wendledoc", "<xref mytool(1)>");
  Write("shared/guide/g.wendledoc", "<xref mytool(1)>");
  std::filesystem::create_directory_symlink(root + "/shared", root + "/docs");
  std::string real = std::filesystem::canonical(root + "/shared").string();
  CliResult r = cli.Run({"docs"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Writing " + real + "/top.html\nWriting " + real + "/guide/g.html\n\n");
  EXPECT_EQ(Read("shared/top.html"), "<a href=\"./man1/mytool.html\">mytool(1)</a>");
  EXPECT_EQ(Read("shared/guide/g.html"), "<a href=\"../man1/mytool.html\">mytool(1)</a>");

  r = cli.Run({"docs", "docs/guide/g.wendledoc"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// A docs directory that leads out of the tree is not written to.
TEST_F(DocsCliTest, DocsDirectoryLinkedOutOfTheTreeIsRefused) {
  cli.home.Write("elsewhere/top.wendledoc", "text");
  std::filesystem::create_directory_symlink(cli.home / "elsewhere", root + "/docs");
  std::string real = std::filesystem::canonical(cli.home / "elsewhere").string();
  CliResult r = cli.Run({"docs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Writing " + real + "/top.html\nRefusing to write \"" + real + "/top.html\", outside \"" +
                       root + "\"\n");
  EXPECT_FALSE(std::filesystem::exists(cli.home / "elsewhere/top.html"));
}

}  // namespace
}  // namespace wendle::testing
