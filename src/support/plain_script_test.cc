#include "support/plain_script.h"

#include <gtest/gtest.h>

#include "support/failure.h"
#include "support/smartinterp.h"
#include "support/tcl.h"

namespace wendle {
namespace {

using Commands = std::vector<Words>;

// The words Tcl passes to the commands of a script, each command found by
// none of its names, so that [unknown] receives it whole.
Commands TclWords(const std::string& script) {
  tcl::Host host;
  SmartInterp sandbox(host, SmartInterp::Commands::kNone);
  Commands seen;
  sandbox.SmartAlias("unknown", "", 0, -1, [&](const Words& words) {
    seen.push_back(words);
    return std::string();
  });
  sandbox.Eval(script);
  return seen;
}

TEST(PlainScript, ReadsWhatTclPassesToEachCommand) {
  const std::string cases[] = {
      "",
      "\n\n  \t\n",
      "project demo 1.2 \"Demo project\"\napp demo -exetype exe\n",
      "# a comment {\n  # another \"\n\tprovide x # not a comment here\n",
      "dist all {\n    %apps\n    {README file.md}\n}\nrequire Tcl 8.6",
      "a \"two\nlines {not braces} ] ; # x\" {} \"\" {{nested} {b}races}",
      "a {$x [y] \"z\"} caf\xc3\xa9 \xe2\x82\xac#1 x#",
      "{*} b",
      "a {}",
  };
  for (const auto& text : cases) {
    auto plain = ReadPlainScript(text, {.quoted_words = true});
    ASSERT_TRUE(plain) << text;
    EXPECT_EQ(*plain, TclWords(text)) << text;
  }
  // Without quoted words, a quoted word leaves the script to Tcl.
  EXPECT_FALSE(ReadPlainScript("a \"b\""));
  EXPECT_EQ(*ReadPlainScript("a {b}"), (Commands{{"a", "b"}}));
}

TEST(PlainScript, EverythingElseIsLeftToTcl) {
  for (const std::string& text : std::vector<std::string>{
           "a b; c d", "a b;", "a $b", "a [b]", "a b\\", "a {b\\}}", "a \"b\\\"\"", "a \"$b\"", "a \"[b]\"",
           "a {b", "a \"b", "a {b}c", "a \"b\"c", "a{b}", "a\"b\"", "a b]", "{*}{a b}", "# comment \\\na b",
           "a\rb", "a\vb", "a \xff", "a \xc0\x80", "a \xf0\x9f\x98\x80", "\xef\xbb\xbf" "a", "a\x1a",
           std::string("a\0", 2),
       })
    EXPECT_FALSE(ReadPlainScript(text, {.quoted_words = true})) << text;
}

}  // namespace
}  // namespace wendle
