#include <gtest/gtest.h>

#include "tools/run.h"
#include "tools/tool.h"
#include "testutil.h"

namespace wendle {
namespace {

// The command line would run a file named docs as a script; the release
// build calls the tool directly, where an existing file always wins.
TEST(DocsTool, ExistingFileIsADocumentBeforeAnyOtherTarget) {
  testing::TestRun t;
  t.MakeProject("project demo 1.2 \"Demo project\"\n");
  t.dir.Write("proj/docs/docs", "a <b file> named docs");
  t.run->cwd = t.dir / "proj/docs";
  ASSERT_TRUE(t.run->project.FindRoot());
  t.run->project.LoadText("project demo 1.2 \"Demo project\"\n");
  FindTool("docs")->execute(*t.run, {"docs"});
  EXPECT_EQ(t.out.str(), "Writing " + t.dir / "proj/docs/docs.html" + "\n");
  EXPECT_EQ(t.dir.Read("proj/docs/docs.html"), "a <b>file</b> named docs");
}

// The banner comes from the project's metadata, which is plain text: what
// HTML would take as markup must show as written.
TEST(DocsTool, BannerShowsTheProjectDescriptionAsWritten) {
  const std::string project = "project demo 1.2 {Reads <xml> & \"quoted\" files}\n";
  testing::TestRun t;
  t.MakeProject(project);
  t.dir.Write("proj/docs/guide.wendledoc", "<document Guide>");
  t.dir.Write("proj/docs/man1/demo.manpage", "<manpage demo(1) Demo>");
  t.run->cwd = t.dir / "proj";
  ASSERT_TRUE(t.run->project.FindRoot());
  t.run->project.LoadText(project);
  FindTool("docs")->execute(*t.run, {});
  const std::string shown = "Reads &lt;xml&gt; &amp; &quot;quoted&quot; files</h1>";
  EXPECT_NE(t.dir.Read("proj/docs/guide.html").find("<h1 class=\"header\">demo 1.2 -- " + shown), std::string::npos);
  for (const char* page : {"proj/docs/man1/demo.html", "proj/docs/man1/index.html"})
    EXPECT_NE(t.dir.Read(page).find("<h1 class=\"header\">demo 1.2: " + shown), std::string::npos) << page;
}

}  // namespace
}  // namespace wendle
