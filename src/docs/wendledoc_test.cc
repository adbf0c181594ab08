#include "docs/wendledoc.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/failure.h"
#include "testutil.h"

namespace wendle {
namespace {

constexpr std::int64_t kNow = 1700000000;

class WendledocTest : public ::testing::Test {
 protected:
  WendledocTest() : doc(host, out, [] { return kNow; }) { doc.SetWriteScope(WriteScope(dir.path())); }

  /// Formats the text as doc.wendledoc and returns the page.
  std::string Format(const std::string& text, Words options = {}) {
    dir.Write("doc.wendledoc", text);
    doc.Format(dir / "doc.wendledoc", std::move(options));
    return dir.Read("doc.html");
  }

  /// The message of the failure that formatting the text raises.
  std::string FailureOf(const std::string& text, const std::string& code = "SYNTAX") {
    try {
      Format(text);
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), code) << f.message();
      return f.message();
    }
    ADD_FAILURE() << "no failure for: " << text;
    return "";
  }

  /// The third line on of a three-line macro error.
  std::string MessageOf(const std::string& text) {
    std::string m = FailureOf(text);
    size_t at = m.find("\n--> ");
    return at == std::string::npos ? m : m.substr(at + 5);
  }

  testing::ScratchDir dir;
  tcl::Host host;
  std::ostringstream out;
  Wendledoc doc;
};

TEST_F(WendledocTest, WorkedExample) {
  std::string page = Format(
      "<document \"Sample Guide\">\n\n<contents>\n\n<section intro \"Introduction\">\n\n"
      "See <xref usage>.\n\n<section usage \"Usage\">\n\nRun it.\n\n</document>\n",
      {"-header", "HEADER"});
  std::string ts = DocTimeStamp(host, [] { return kNow; });
  const std::string head_start =
      "<html>\n<head>\n<title>Sample Guide</title>\n<style>\n<!--\n\n"
      "        /* Links should be displayed with no underline */\n        :link {\n";
  const std::string head_end = "        }\n\n    -->\n</style>\n</head>\n<body>\n";
  const std::string body =
      "<h1 class=\"header\">HEADER</h1>\n"
      "<h1>Sample Guide</h1>\n"
      "\n"
      "\n"
      "<h2><a name=\"_toc\">Table of Contents</a></h2>\n"
      "\n"
      "<span class=\"indent0\"><a href=\"#intro\">1. Introduction</a></span><br>\n"
      "<span class=\"indent0\"><a href=\"#usage\">2. Usage</a></span><br>\n"
      "<p>\n"
      "\n"
      "<h2><a name=\"intro\" href=\"#_toc\">1. Introduction</a></h2>\n"
      "\n"
      "\n"
      "See <a href=\"#usage\">2</a>.\n"
      "\n"
      "<h2><a name=\"usage\" href=\"#_toc\">2. Usage</a></h2>\n"
      "\n"
      "\n"
      "Run it.\n"
      "\n"
      "<hr>\n"
      "<span>\n"
      "<i>Generated from doc.wendledoc on " +
      ts +
      "</i>\n"
      "</span>\n"
      "</body>\n"
      "</html>\n"
      "\n";
  ASSERT_GT(page.size(), body.size());
  EXPECT_EQ(page.substr(0, head_start.size()), head_start);
  std::string head = page.substr(0, page.size() - body.size());
  EXPECT_EQ(head.substr(head.size() - head_end.size()), head_end);
  EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 124);
  EXPECT_NE(head.find("        .indent0 { \n"), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - body.size()), body);
  EXPECT_EQ(out.str(), "");
}

TEST_F(WendledocTest, TimeStamp) {
  setenv("TZ", "UTC", 1);
  tcl::Host utc;
  EXPECT_EQ(DocTimeStamp(utc, [] { return std::int64_t{0}; }), "Thu Jan 01 00:00:00 UTC 1970");
  unsetenv("TZ");
}

TEST_F(WendledocTest, SectionChecks) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"<section Intro x>", "Invalid section ID: \"Intro\""},
      {"<section a.B x>", "Invalid section ID: \"a.B\""},
      {"<section 1a x>", "Invalid section ID: \"1a\""},
      {"<section a-b x>", "Invalid section ID: \"a-b\""},
      {"<section a..b x>", "Invalid section ID: \"a..b\""},
      {"<section a. x>", "Invalid section ID: \"a.\""},
      {"<section {} x>", "Invalid section ID: \"\""},
      {"<section intro x><section intro y>", "Duplicate section ID: \"intro\""},
      {"<section s x><preface p y>", "p is a preface, and a preface cannot follow a section."},
      {"<appendix x x><section s y>", "s is a section, and a section cannot follow an appendix."},
      {"<preface p x><preface p.q y>",
       "Invalid section level: 'p.q' is a level 1 section ID,\nbut preface sections cannot have subsections."},
      {"<section a.b x>",
       "Invalid section level: 'a.b' is a level 1 section ID, but\nas the first section in the document it must be "
       "a \nlevel 0 ID."},
      {"<section a x><appendix a.b y>",
       "Invalid section level: 'a.b' is a level 1 section ID, but\nas the first appendix in the document it must be "
       "a \nlevel 0 ID."},
      {"<section a 1><section a.b 2><section a.b.c 3><section a.d 4><section b.c 5>",
       "Section ID 'b.c' cannot logically follow section 'a.d'."},
      {"<section a 1><section a.b.c 2>", "Section ID 'a.b.c' cannot logically follow section 'a'."},
      {"<contents 2>", "wrong # args: should be \"contents\""},
      {"<section a>", "wrong # args: should be \"section id title\""},
      {"<xref>", "wrong # args: should be \"xref pageref ?text?\""},
      {"<xref #top>", "Invalid xref: \"#top\""},
      {"<xref a#b#c>", "Invalid xref: \"a#b#c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.text), c.message) << c.text;
  // Failures are located in the document.
  EXPECT_EQ(FailureOf("text\n  <section Bad x>"),
            "Error in macro at line 2, column 2:\n<section Bad x>\n--> Invalid section ID: \"Bad\"");
}

TEST_F(WendledocTest, Numbering) {
  EXPECT_EQ(Format("<section a A><section a.b B><section a.b.c C><section a.d D>"),
            "<h2><a name=\"a\">1. A</a></h2>\n<h3><a name=\"a.b\">1.1 B</a></h3>\n"
            "<h3><a name=\"a.b.c\">1.1.1 C</a></h3>\n<h3><a name=\"a.d\">1.2 D</a></h3>\n");
  EXPECT_EQ(Format("<preface p1 One><preface p2 Two><section s S><section t T>"
                   "<appendix x X><appendix x.y Y><appendix z Z>"),
            "<h2><a name=\"p1\">One</a></h2>\n<h2><a name=\"p2\">Two</a></h2>\n"
            "<h2><a name=\"s\">1. S</a></h2>\n<h2><a name=\"t\">2. T</a></h2>\n"
            "<h2><a name=\"x\">A. X</a></h2>\n<h3><a name=\"x.y\">A.1 Y</a></h3>\n<h2><a name=\"z\">B. Z</a></h2>\n");
  std::string many;
  for (int i = 1; i <= 53; ++i) many += "<appendix a" + std::to_string(i) + " T>";
  std::string page = Format(many);
  EXPECT_NE(page.find("<a name=\"a26\">Z. T</a>"), std::string::npos);
  EXPECT_NE(page.find("<a name=\"a27\">AA. T</a>"), std::string::npos);
  EXPECT_NE(page.find("<a name=\"a28\">BB. T</a>"), std::string::npos);
  EXPECT_NE(page.find("<a name=\"a52\">ZZ. T</a>"), std::string::npos);
  EXPECT_NE(page.find("<a name=\"a53\">AAA. T</a>"), std::string::npos);
}

TEST_F(WendledocTest, TableOfContents) {
  // Titles are expanded in headings only; a contents macro anywhere links every heading back.
  EXPECT_EQ(Format("<preface p Pre><section s \"The <code x> command\"><section s.a A><section s.a.b B>"
                   "<section s.a.b.c C><section s.a.b.c.d E><contents>"),
                   "<h2><a name=\"p\" href=\"#_toc\">Pre</a></h2>\n"
                   "<h2><a name=\"s\" href=\"#_toc\">1. The <code>x</code> command</a></h2>\n"
                   "<h3><a name=\"s.a\" href=\"#_toc\">1.1 A</a></h3>\n"
                   "<h3><a name=\"s.a.b\" href=\"#_toc\">1.1.1 B</a></h3>\n"
                   "<h3><a name=\"s.a.b.c\" href=\"#_toc\">1.1.1.1 C</a></h3>\n"
                   "<h3><a name=\"s.a.b.c.d\" href=\"#_toc\">1.1.1.1.1 E</a></h3>\n"
                   "<h2><a name=\"_toc\">Table of Contents</a></h2>\n\n"
                   "<span class=\"indent0\"><a href=\"#p\">Pre</a></span><br>\n"
                   "<span class=\"indent0\"><a href=\"#s\">1. The <code x> command</a></span><br>\n"
                   "<span class=\"indent1\"><a href=\"#s.a\">1.1 A</a></span><br>\n"
                   "<span class=\"indent2\"><a href=\"#s.a.b\">1.1.1 B</a></span><br>\n"
                   "<span class=\"indent3\"><a href=\"#s.a.b.c\">1.1.1.1 C</a></span><br>\n"
                   "<p>");
}

TEST_F(WendledocTest, CrossReferences) {
  struct Case {
    const char* manroot;
    const char* text;
    const char* html;
  } cases[] = {
      {".", "<preface p1 {The Pre}><section a A><section s S><xref s>", "<a href=\"#s\">2</a>"},
      {".", "<preface p1 {The Pre}><xref p1>", "<a href=\"#p1\">The Pre</a>"},
      {".", "<section s S><section s.t T><xref s.t {see this}>", "<a href=\"#s.t\">see this</a>"},
      {".", "<appendix g G><appendix g.h H><xref g.h>", "<a href=\"#g.h\">A.1</a>"},
      {".", "<xref mytool(1)>", "<a href=\"./man1/mytool.html\">mytool(1)</a>"},
      {".", "<xref mytool(1)#OPTIONS>", "<a href=\"./man1/mytool.html#OPTIONS\">OPTIONS</a>"},
      {"..", "<xref mylib(n)>", "<a href=\"../mann/mylib.html\">mylib(n)</a>"},
      {"../..", "<xref mytool(1) tool>", "<a href=\"../../man1/mytool.html\">tool</a>"},
      {".", "<xref http://example.com/x#part>", "<a href=\"http://example.com/x#part\">part</a>"},
      {".", "<xref https://example.com>", "<a href=\"https://example.com\">https://example.com</a>"},
  };
  for (const auto& c : cases) {
    std::string page = Format(c.text, {"-manroot", c.manroot});
    EXPECT_EQ(page.substr(page.rfind("<a href")), c.html) << c.text;
  }
  EXPECT_EQ(out.str(), "");

  std::string infile = dir / "doc.wendledoc";
  EXPECT_EQ(Format("<xref mytool(2)>|<xref elsewhere>|<xref \"two words\">"),
            "<b>&lt;xref mytool(2)&gt;</b>|<b>&lt;xref elsewhere&gt;</b>|<b>&lt;xref {two words}&gt;</b>");
  EXPECT_EQ(out.str(), "Warning: Unrecognized xref \"mytool(2)\"\n in " + infile +
                           "\nWarning: Unrecognized xref \"elsewhere\"\n in " + infile +
                           "\nWarning: Unrecognized xref \"two words\"\n in " + infile + "\n");

  dir.Write("doc.wendledoc", "<xref mytool(1)>");
  try {
    doc.Format(dir / "doc.wendledoc", {"-manroot", ""});
    ADD_FAILURE() << "man page reference accepted without a man root";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "SYNTAX");
    EXPECT_EQ(f.message(), "Error in macro at line 1, column 0:\n<xref mytool(1)>\n"
                           "--> Invalid xref, man page references are not enabled.");
  }
}

TEST_F(WendledocTest, OptionsAndOutput) {
  dir.Write("guide.v1.wendledoc", "<version>");
  doc.Format(dir / "guide.v1.wendledoc", {"-version", "1.2"});
  EXPECT_EQ(dir.Read("guide.v1.html"), "1.2");
  doc.Format(dir / "guide.v1.wendledoc", {"-outfile", dir / "sub/out.html"});
  EXPECT_EQ(dir.Read("sub/out.html"), "0.0.0");
  try {
    doc.Format(dir / "guide.v1.wendledoc", {"-title", "x"});
    ADD_FAILURE() << "unknown option accepted";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "INVALID");
    EXPECT_EQ(f.message(), "Unknown option: \"-title\"");
  }
}

TEST_F(WendledocTest, NothingWrittenOnFailure) {
  dir.Write("doc.html", "old page");
  EXPECT_NE(FailureOf("<b x>\n<section Bad x>"), "");
  EXPECT_EQ(dir.Read("doc.html"), "old page");
  // Unterminated macros and open listings are the document's errors too.
  EXPECT_NE(FailureOf("<b x", "SYNTAX"), "");
  EXPECT_EQ(FailureOf("<listing>", "SYNTAX"), "The following context pushed by the macros was not popped: listing.");
  EXPECT_EQ(dir.Read("doc.html"), "old page");
}

TEST_F(WendledocTest, DocumentsDoNotShareDefinitions) {
  EXPECT_EQ(Format("<do {proc helper {} {return h}}><helper>"), "h");
  EXPECT_EQ(MessageOf("<helper>"), "invalid command name \"helper\"");
}

}  // namespace
}  // namespace wendle
