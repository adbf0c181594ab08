/*
 * Checks the man page processor from source to result. Apart from the reference parser, which is
 * called directly, the tests write .manpage sources into a scratch directory, format that
 * directory and compare the HTML, the progress output or the raised failure with exact text. The
 * fixture's helpers share one directory, host, output stream and Manpage, so files and output pile
 * up within a test until they are overwritten or cleared. A fixed clock makes the time stamps in
 * the page footers predictable.
 */
#include "docs/manpage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/failure.h"
#include "support/templates.h"
#include "testutil.h"

namespace wendle {
namespace {

constexpr std::int64_t kNow = 1700000000;

// The helpers format with the header HEADER, and AfterHead searches for that very text. A test
// that passes other options to man directly has to look at the page without AfterHead.
class ManpageTest : public ::testing::Test {
 protected:
  // The write scope is the scratch directory, so sources and the pages made from them have to lie
  // under it.
  ManpageTest() : man(host, out, [] { return kNow; }) { man.SetWriteScope(WriteScope(dir.path())); }

  // Goes through the same DocTimeStamp and clock value as the pages do, so the expected text
  // follows the time zone of the machine instead of a literal date.
  std::string Stamp() { return DocTimeStamp(host, [] { return kNow; }); }

  /// Formats the directory dir/<sub> with the header HEADER.
  void Format(const std::string& sub = "mann") { man.Format(dir / sub, {"-header", "HEADER"}); }

  /// A page of one source in mann, without the head before its h1 line.
  std::string Page(const std::string& source) {
    // The file name is the same on each call, so a later source replaces the earlier one and a
    // test can run a table of cases in one directory.
    dir.Write("mann/page.manpage", source);
    Format();
    // Reads back the whole written file. A source without a manpage macro has no head, so its page
    // can be compared directly; otherwise the caller passes the result on to AfterHead.
    return dir.Read("mann/page.html");
  }

  /// The message after "--> " of the failure that formatting the source raises.
  std::string MessageOf(const std::string& source) {
    dir.Write("mann/page.manpage", source);
    try {
      Format();
    } catch (const Failure& f) {
      // Errors raised inside a macro arrive with the code SYNTAX, because the expander wraps them
      // with the position and text of the macro.
      EXPECT_EQ(f.code(), "SYNTAX") << f.message();
      size_t at = f.message().find("\n--> ");
      // The marker "\n--> " is five characters long, so at + 5 is the first character of the inner
      // message. A failure without the marker is returned whole and shows up in the caller's
      // comparison.
      return at == std::string::npos ? f.message() : f.message().substr(at + 5);
    }
    ADD_FAILURE() << "no failure for: " << source;
    return "";
  }

  /// The text of a page after its head block.
  std::string AfterHead(const std::string& page) {
    const std::string end = "<body>\n<h1 class=\"header\">HEADER</h1>\n";
    size_t at = page.find(end);
    EXPECT_NE(at, std::string::npos);
    // When the head is not found the whole page is returned, so the comparison that follows prints
    // what was really written.
    return at == std::string::npos ? page : page.substr(at + end.size());
  }

  // The order of these members matters: man keeps using host and out and gets its write scope from
  // dir, so it is declared last, built after them and destroyed before them.
  testing::ScratchDir dir;
  tcl::Host host;
  std::ostringstream out;
  Manpage man;
};

TEST_F(ManpageTest, WorkedExample) {
  // The itemlist stands before the deflist it summarizes, so the expected synopsis line for open
  // shows that items are collected in pass 1 and printed in pass 2.
  dir.Write("mann/mylib.manpage",
            "<manpage mylib(n) \"Sample Library\">\n\n<section SYNOPSIS>\n\n<itemlist>\n\n<section DESCRIPTION>\n\n"
            "<deflist>\n<defitem open {open <i>name</i>}>\nOpens it. See <xref mytool(1)>.\n</deflist>\n\n"
            "</manpage>\n");
  Format();
  std::string page = dir.Read("mann/mylib.html");
  EXPECT_TRUE(StartsWith(page, "<html>\n<head>\n<title>mylib(n): Sample Library</title>\n<style>\n<!--\n\n"));
  EXPECT_NE(page.find("            left: 3.6in\n        }\n\n        /* Outdent to margin */\n"), std::string::npos);
  EXPECT_NE(page.find("        }\n    -->\n</style>\n</head>\n<body>\n"), std::string::npos);
  EXPECT_EQ(AfterHead(page),
            "<h1>mylib(n): Sample Library</h1>\n"
            "\n"
            "<a href=\"#SYNOPSIS\">SYNOPSIS</a><br>\n"
            "<a href=\"#DESCRIPTION\">DESCRIPTION</a><br>\n"
            "<p>\n"
            "\n"
            "\n"
            "<h2><a name=\"SYNOPSIS\">SYNOPSIS</a></h2>\n"
            "\n"
            "\n"
            "<span class=\"indent-1\"><a href=\"#open\">open <i>name</i></a></span><br>\n"
            "\n"
            "\n"
            "<h2><a name=\"DESCRIPTION\">DESCRIPTION</a></h2>\n"
            "\n"
            "\n"
            "<dl>\n"
            "\n"
            "<dt><b><a name=\"open\">open <i>name</i></a></b><dd>\n"
            "\n"
            "Opens it. See <a href=\"../man1/mytool.html\">mytool(1)</a>.\n"
            "</dl>\n"
            "\n"
            "\n"
            "<hr class=\"outdent\">\n"
            "<span class=\"outdent\">\n"
            "<i>Generated from mylib.manpage on " +
                Stamp() +
                "</i>\n"
                "</span>\n"
                "</body>\n"
                "</html>\n"
                "\n");

  // The title comes from the directory name mann together with a section title that is known
  // without a call of ManSec.
  std::string index = dir.Read("mann/index.html");
  EXPECT_TRUE(StartsWith(index, "<html>\n<head>\n<title>Section n: Tcl Packages</title>\n<style>\n"));
  // The index has the same style sheet as the pages.
  auto style = [](const std::string& html) {
    // The cut starts at the closing title tag because the titles of the two pages differ; what
    // remains up to the body tag has to be identical.
    size_t from = html.find("</title>");
    return html.substr(from, html.find("<body>") - from);
  };
  EXPECT_EQ(style(index), style(page));
  EXPECT_EQ(AfterHead(index),
            "<h1>Section n: Tcl Packages</h1>\n"
            "\n"
            "<ul>\n"
            "<li><a href=\"mylib.html\">mylib(n)</a> -- Sample Library\n"
            "</ul>\n"
            "<p><hr class=\"outdent\">\n"
            "<span class=\"outdent\">\n"
            "<i>Generated on " +
                Stamp() +
                "</i>\n"
                "</span>\n"
                "</body>\n"
                "</html>\n");
  // One line per written file, the pages first and the index last.
  EXPECT_EQ(out.str(), "Writing " + dir / "mann/mylib.html" + "\nWriting " + dir / "mann/index.html" + "\n");
}

TEST_F(ManpageTest, References) {
  // Covers the four sections 1, n, i and 5, and a name with an underscore and a digit.
  for (const char* ok : {"mytool(1)", "my_lib2(n)", "x(i)", "f(5)"}) {
    EXPECT_TRUE(manref::Parse(host, ok)) << ok;
    EXPECT_EQ(manref::Validate(host, ok), ok);
  }
  std::string name, section;
  ASSERT_TRUE(manref::Parse(host, "my_lib2(n)", &name, &section));
  EXPECT_EQ(name, "my_lib2");
  EXPECT_EQ(section, "n");
  // In turn: a hyphen in the name, an unknown section, a section in the wrong case, text after the
  // parenthesis, no section, and an empty name.
  for (const char* bad : {"my-tool(1)", "mytool(2)", "mytool(N)", "mytool(1)x", "mytool", "(1)"}) {
    EXPECT_FALSE(manref::Parse(host, bad)) << bad;
    try {
      manref::Validate(host, bad);
      ADD_FAILURE() << bad;
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "INVALID");
      EXPECT_EQ(f.message(), std::string("invalid value \"") + bad + "\"");
    }
  }
}

TEST_F(ManpageTest, MacroErrors) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"<manpage a(n) A><manpage b(n) B>", "encountered two <manpage> macros in this file"},
      {"<manpage mytool \"Title\">", "invalid value \"mytool\""},
      {"<manpage a(n) A b>", "invalid value \"b\""},
      {"<section S><section S>", "Duplicate anchor, \"S\""},
      {"<section S><deflist><defitem S x></deflist>", "Duplicate anchor, \"S\""},
      {"<subsection Details>", "subsection found before any section, \"Details\""},
      {"</manpage>", "encountered </manpage> before <manpage> in this file"},
      {"<xref \"#\">", "Invalid pageref: \"#\""},
      {"<xref a#b#c>", "Invalid pageref: \"a#b#c\""},
      {"<xref other>", "Unrecognized pageId: \"other\""},
      {"<manpage a(n)>", "wrong # args: should be \"manpage name title ?parent?\""},
      {"<defitem x>", "wrong # args: should be \"defitem name text\""},
      {"<itemlist x>", "wrong # args: should be \"itemlist\""},
  };
  // Sections and definition items share one set of anchors, so a defitem S after a section S is a
  // duplicate. An unrecognized page reference is an error here, whereas Wendledoc::Xref only warns
  // about it.
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.source), c.message) << c.source;
}

TEST_F(ManpageTest, LinksAndTags) {
  struct Case {
    const char* source;
    const char* html;
    const char* warning;
  } cases[] = {
      {"<xref #OPTIONS>", "<a href=\"#OPTIONS\">OPTIONS</a>", "Warning: unknown anchor, \"OPTIONS\"\n"},
      {"<section OPTIONS><xref #OPTIONS opts>", "<h2><a name=\"OPTIONS\">OPTIONS</a></h2>\n<a href=\"#OPTIONS\">opts</a>", ""},
      {"<xref mylib(n)#open>", "<a href=\"../mann/mylib.html#open\">open</a>", ""},
      {"<xref http://x.org/>", "<a href=\"http://x.org/\">http://x.org/</a>", ""},
      {"<tag section>", "<tt>&lt;section&gt;</tt>", ""},
      {"<tag section {<i>title</i>}>", "<tt>&lt;section <i>title</i>&gt;</tt>", ""},
      {"<tag section {<b x>}>", "<tt>&lt;section <b>x</b>&gt;</tt>", ""},
      {"<xtag defitem>", "<tt>&lt;<a href=\"#defitem\">defitem</a>&gt;</tt>", "Warning: unknown anchor, \"defitem\"\n"},
      {"<xtag mylib(n)#open>", "<tt>&lt;<a href=\"../mann/mylib.html#open\">open</a>&gt;</tt>", ""},
      {"<defopt {-x <i>y</i>}>", "<dt><b>-x <i>y</i></b><dd>\n", ""},
  };
  for (const auto& c : cases) {
    // Drops the output of the previous case, so the comparison below sees one run.
    out.str("");
    std::string page = Page(c.source);
    EXPECT_EQ(page, c.html) << c.source;
    // The warning stands exactly once between the two Writing lines: the reference is looked up in
    // pass 2 alone, and an unknown anchor does not stop the page or the index from being written.
    EXPECT_EQ(out.str(), "Writing " + dir / "mann/page.html" + "\n" + c.warning + "Writing " + dir / "mann/index.html" +
                             "\n")
        << c.source;
  }
}

TEST_F(ManpageTest, SectionsAndSynopsis) {
  // The contents lines of subsections use the class indent1, while synopsis lines use indent-1.
  // The anchor SEE ALSO keeps its blank in both the name and the link.
  std::string page = AfterHead(Page(
      "<manpage t(1) Tool><section {SEE ALSO}><subsection Sub><itemlist>"
      "<deflist><defitem a {a <xref #Sub>}><defitem b {<b b>}></deflist></manpage>"));
  std::string stamp = Stamp();
  EXPECT_EQ(page,
            "<h1>t(1): Tool</h1>\n\n"
            "<a href=\"#SEE ALSO\">SEE ALSO</a><br>\n"
            "<span class=\"indent1\"><a href=\"#Sub\">Sub</a></span><br>\n"
            "<p>\n"
            "<h2><a name=\"SEE ALSO\">SEE ALSO</a></h2>\n"
            "<h3><a name=\"Sub\">Sub</a></h3>\n"
            // The synopsis keeps the text of pass 1, where xref gives nothing.
            "<span class=\"indent-1\"><a href=\"#a\">a </a></span><br>\n"
            "<span class=\"indent-1\"><a href=\"#b\"><b>b</b></a></span><br>\n"
            "<dl>\n"
            "<dt><b><a name=\"a\">a <a href=\"#Sub\">Sub</a></a></b><dd>\n"
            "<dt><b><a name=\"b\"><b>b</b></a></b><dd>\n"
            "</dl>\n"
            "<hr class=\"outdent\">\n<span class=\"outdent\">\n<i>Generated from page.manpage on " +
                stamp + "</i>\n</span>\n</body>\n</html>\n");
  // Without any defitem there is nothing to summarize, and the macro leaves no text at all.
  EXPECT_EQ(Page("<itemlist>"), "");
}

TEST_F(ManpageTest, IndexTree) {
  dir.Write("mann/a.manpage", "<manpage a(n) {Page A}>");
  // The third argument names the parent: b hangs below a, and c below b, which gives three nested
  // lists.
  dir.Write("mann/b.manpage", "<manpage b(n) {Page B} a(n)>");
  dir.Write("mann/c.manpage", "<manpage c(n) {Page C} b(n)>");
  dir.Write("mann/d.manpage", "<manpage d(n) {Page D}>");
  // The parent has no page in this directory, so nothing in the tree leads to e(n) and the
  // expected index leaves it out.
  dir.Write("mann/e.manpage", "<manpage e(n) {Orphan} nosuch(n)>");
  dir.Write("mann/f.manpage", "no manpage macro here");
  Format();
  // A source without macros is copied through unchanged. It declares no page name, so it does not
  // appear in the index either.
  EXPECT_EQ(dir.Read("mann/f.html"), "no manpage macro here");
  std::string index = AfterHead(dir.Read("mann/index.html"));
  // Cutting at the first paragraph tag leaves out the footer with its time stamp.
  EXPECT_EQ(index.substr(0, index.find("<p>")),
            "<h1>Section n: Tcl Packages</h1>\n\n<ul>\n"
            "<li><a href=\"a.html\">a(n)</a> -- Page A\n"
            "<ul>\n"
            "<li><a href=\"b.html\">b(n)</a> -- Page B\n"
            "<ul>\n"
            "<li><a href=\"c.html\">c(n)</a> -- Page C\n"
            "</ul>\n"
            "</ul>\n"
            "<li><a href=\"d.html\">d(n)</a> -- Page D\n"
            "</ul>\n");
}

TEST_F(ManpageTest, CycleOfParentsEndsTheDescent) {
  // a(n) is declared with the parent b(n) and again without one, so the
  // parents form the cycle a -> b -> a; every page is still listed once.
  dir.Write("mann/1.manpage", "<manpage a(n) {A as child} b(n)>");
  dir.Write("mann/2.manpage", "<manpage b(n) {B} a(n)>");
  // This declaration has no parent, which makes a(n) a starting point of the tree. Its title also
  // replaces "A as child" from the first source.
  dir.Write("mann/3.manpage", "<manpage a(n) {A}>");
  Format();
  std::string index = AfterHead(dir.Read("mann/index.html"));
  EXPECT_EQ(index.substr(0, index.find("<p>")),
            "<h1>Section n: Tcl Packages</h1>\n\n<ul>\n"
            "<li><a href=\"a.html\">a(n)</a> -- A\n"
            "<ul>\n"
            "<li><a href=\"b.html\">b(n)</a> -- B\n"
            "</ul>\n"
            "</ul>\n");
}

TEST_F(ManpageTest, DirectoriesAndFailures) {
  // The .keep file only brings the directory into being; it does not match *.manpage and gives no
  // page.
  dir.Write("empty/.keep", "");
  // With no options the default header is used, and a directory whose name is not man plus a
  // section gets the general title Man Pages.
  man.Format(dir / "empty", {});
  std::string empty = dir.Read("empty/index.html");
  EXPECT_NE(empty.find("<body>\n<h1 class=\"header\">Software Man Page</h1>\n<h1>Man Pages</h1>\n\n<ul>\n</ul>\n<p><hr"),
            std::string::npos);
  // The title has to be set before the directory is formatted. The section x is no valid reference
  // section, yet it can have an index title.
  man.ManSec("x", "Extras");
  dir.Write("manx/.keep", "");
  Format("manx");
  EXPECT_NE(dir.Read("manx/index.html").find("<h1>Section x: Extras</h1>"), std::string::npos);

  // Pages before a failing one stay written; the failing page, later pages and the index are not.
  dir.Write("man1/a.manpage", "<manpage a(1) A>");
  dir.Write("man1/b.manpage", "<manpage b(1) B><bogus>");
  dir.Write("man1/c.manpage", "<manpage c(1) C>");
  EXPECT_THROW(Format("man1"), Failure);
  EXPECT_TRUE(std::filesystem::exists(dir / "man1/a.html"));
  EXPECT_FALSE(std::filesystem::exists(dir / "man1/b.html"));
  EXPECT_FALSE(std::filesystem::exists(dir / "man1/c.html"));
  EXPECT_FALSE(std::filesystem::exists(dir / "man1/index.html"));

  dir.Write("man5/a.manpage", "<manpage a(5) A>");
  dir.Write("man5/b.manpage", "<manpage a(5) B>");
  dir.Write("mann/x.manpage", "");
  try {
    // The same Manpage is used again after the failure in man1. Both sources here declare a(5)
    // without a parent, and the second one is refused.
    Format("man5");
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.message(), "Error in macro at line 1, column 0:\n<manpage a(5) B>\n"
                           "--> encountered two manpage(5) files with the same name.");
  }
  // A source named index would give a page that the directory index replaces.
  dir.Write("mani/index.manpage", "<manpage index(i) Index>");
  try {
    Format("mani");
    ADD_FAILURE();
  } catch (const Failure& f) {
    // The code is FATAL and the message has no macro position, unlike the SYNTAX errors that come
    // out of the expansion of a page.
    EXPECT_EQ(f.code(), "FATAL");
    EXPECT_EQ(f.message(), "Cannot format \"" + dir / "mani/index.manpage" + "\": its page " + dir / "mani/index.html" +
                               " is where the directory index goes.");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "mani/index.html"));

  try {
    man.Format(dir / "mann", {"-outfile", "x"});
    ADD_FAILURE();
  } catch (const Failure& f) {
    // A bad option is reported as a plain INVALID failure, since no macro is being expanded at
    // that point.
    EXPECT_EQ(f.code(), "INVALID");
    EXPECT_EQ(f.message(), "Unknown option: \"-outfile\"");
  }
}

}  // namespace
}  // namespace wendle
