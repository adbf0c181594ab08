#include "tools/manual.h"

#include <gtest/gtest.h>

namespace wendle {
namespace {

// Help texts are printed line for line in no-fill mode, so each line must
// come out as written: nothing in it may be read as a request or an escape.
TEST(Manual, RoffLineKeepsTextLiteral) {
  const struct {
    const char* line;
    const char* roff;
  } cases[] = {
      {"plain text", "plain text"},
      {".wendle/teapot is a path", "\\&.wendle/teapot is a path"},
      {"'wendle teapot fix' writes it", "\\&'wendle teapot fix' writes it"},
      {"C:\\Tcl\\bin and \\fB", "C:\\eTcl\\ebin and \\efB"},
      {"wendle test -outfile stderr", "wendle test \\-outfile stderr"},
      {"    indented, with trailing blanks   ", "    indented, with trailing blanks"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RoffLine(c.line), c.roff) << c.line;
}

}  // namespace
}  // namespace wendle
