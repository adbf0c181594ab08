#include <gtest/gtest.h>

#include "memory_disk.h"
#include "support/failure.h"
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

// The documents are found, read and written through the run's disk; a
// documents or man page directory that cannot be listed (for root too) is an
// error, not a directory without documents.
TEST(DocsTool, UnreadableDocumentDirectories) {
  const std::string project = "project demo 1.2 Demo\n";
  for (const char* sub : {"", "guide", "man1"}) {
    SCOPED_TRACE(sub);
    testing::TestRun t;
    testing::MemoryDisk disk;
    disk.AddFile("/memory/proj/project.wendle", project);
    disk.AddFile("/memory/proj/docs/index.wendledoc", "<document A>hi</document>");
    disk.AddFile("/memory/proj/docs/guide/a.wendledoc", "<document A>hi</document>");
    disk.AddFile("/memory/proj/docs/man1/t.manpage", "<manpage t(1) T>x</manpage>");
    const std::string dir = "/memory/proj/docs/" + std::string(sub);
    if (*sub) disk.Deny(dir, testing::MemoryDisk::Op::kList);
    t.run->disk = &disk;
    t.run->cwd = "/memory/proj";
    ASSERT_TRUE(t.run->project.FindRoot());
    t.run->project.LoadText(project);
    try {
      FindTool("docs")->execute(*t.run, {});
      EXPECT_FALSE(*sub) << "no failure";
      EXPECT_EQ(disk.Names("/memory/proj/docs/man1"), (std::vector<std::string>{"index.html", "t.html", "t.manpage"}));
      EXPECT_NE(disk.Read("/memory/proj/docs/guide/a.html").value_or("").find("hi"), std::string::npos);
    } catch (const Failure& f) {
      EXPECT_TRUE(*sub) << f.message();
      EXPECT_EQ(f.message(), "couldn't read directory \"" + dir + "/\": permission denied");
    }
  }
}

}  // namespace
}  // namespace wendle
