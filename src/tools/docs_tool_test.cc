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

}  // namespace
}  // namespace wendle
