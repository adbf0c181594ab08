/*
 * Checks ReadPlainParms from both sides: files whose commands it must return word for word, and
 * files it must turn down with nullopt.
 */
#include "support/parm_reader.h"

#include <gtest/gtest.h>

namespace wendle {
namespace {

using Parms = std::vector<ParmCommand>;

// A CR LF and a lone CR each count as one line end, so the third file gives three commands. A name
// given twice stays as two entries in file order.
TEST(ParmReaderTest, PlainFiles) {
  struct Case {
    std::string text;
    Parms parms;
  } cases[] = {
      {"", {}},
      {"# Parameter values\n# Sat Nov 08 09:45:36 PST 2014\n\n"
       "parm helper.tclsh       /usr/local/bin/tclsh8.6\n"
       "parm helper.tkcon       {/opt/tcl tools/tkcon}\n\n# End of file\n",
       {{"helper.tclsh", "/usr/local/bin/tclsh8.6"}, {"helper.tkcon", "/opt/tcl tools/tkcon"}}},
      {"\tparm a {}\r\nparm  b\t{x {y} [z] $w \"q\" ;#}  \rparm c caf\xc3\xa9#1", {{"a", ""}, {"b", "x {y} [z] $w \"q\" ;#"}, {"c", "caf\xc3\xa9#1"}}},
      {"parm a {two\nlines}\nparm a again", {{"a", "two\nlines"}, {"a", "again"}}},
      {"parm {} {*}", {{"", "*"}}},
  };
  for (const auto& c : cases) {
    auto parms = ReadPlainParms(c.text);
    ASSERT_TRUE(parms) << c.text;
    EXPECT_EQ(*parms, c.parms) << c.text;
  }
}

TEST(ParmReaderTest, EverythingElseIsLeftToTcl) {
  // The last two texts are well-formed braced words: one is refused for its number of "[", the
  // other because it is 9 bytes longer than kMaxPlainParmBytes.
  for (const std::string& text : std::vector<std::string>{
           "parm a", "parm a b c", "parm a b ;# note", "parm a b; parm c d", "set a b", "parmx a b", "parm",
           "parm a {b", "parm a {b}c", "parm a {b\\}}", "parm a \"b\"", "parm a $b", "parm a [b]", "parm a b\\",
           "# comment \\\nparm a b", "parm a {*}{b}", "parm a \xff", "parm a \xc0\x80", "parm a \xf0\x9f\x98\x80",
           "\xef\xbb\xbfparm a b", "parm a b\x1a", std::string("parm a b\0", 9), "parm a\vb",
           "parm a {" + std::string(5000, '[') + "}",
           "parm a {" + std::string(kMaxPlainParmBytes, 'x') + "}",
       })
    EXPECT_FALSE(ReadPlainParms(text)) << text;
}

}  // namespace
}  // namespace wendle
