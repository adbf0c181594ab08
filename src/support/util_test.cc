/*
 * Checks the text, word-list, option-parsing and input-checking helpers against fixed results. The
 * list and option cases reuse one Words object across several calls, so a later expectation also
 * proves what an earlier call left in it. Cases that should fail catch Failure and compare its
 * code and message word for word, so a change of wording in the helpers has to be made here too.
 */
#include "support/util.h"

#include <gtest/gtest.h>

#include "support/failure.h"

namespace wendle {
namespace {

// The first line with text sets the margin. In the first case that is 4 spaces, so "      b" keeps
// 2; in the second it is 6, and "    b", having only 4, is left as it is. Text on the very first
// line means a margin of 0, so the "x" case comes back unchanged, trailing blanks included.
TEST(Outdent, Cases) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\n    a\n      b\n   \n", "a\n  b"},
      {"\n      a\n    b\n", "a\n    b"},  // a less-indented line keeps its indent
      {"   \n\t\n", ""},
      {"", ""},
      {"x\n  y  \n  z", "x\n  y  \n  z"},
      {"\n\n        one line   \n\n", "one line"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outdent(c.in), c.out) << c.in;
}

TEST(Tighten, CollapsesWhitespace) {
  EXPECT_EQ(Tighten("  a \t b\n\nc  "), "a b c");
  EXPECT_EQ(Tighten(" \n "), "");
}

TEST(Lists, ShiftDeleteAddInterleave) {
  Words empty;
  EXPECT_EQ(Lshift(empty), "");
  EXPECT_TRUE(empty.empty());
  Words l = {"a", "b", "a"};
  // Only the first match goes, so {a, b, a} becomes {b, a}. The call changes l itself, which the
  // Ladd line below relies on.
  EXPECT_EQ(Ldelete(l, {"a"}), (Words{"b", "a"}));
  // Words already in the list are skipped, including ones added by the same call: b is there, and
  // c goes in once.
  EXPECT_EQ(Ladd(l, {"c", "b", "c"}), (Words{"b", "a", "c"}));
  // The longer list sets the length; the shorter one is padded with empty words.
  EXPECT_EQ(Interleave({"a", "b", "c"}, {"1"}), (Words{"a", "1", "b", "", "c", ""}));
  EXPECT_EQ(LmaxLen({"ab", "\xc3\xa9\xc3\xa9\xc3\xa9"}), 3u);  // characters, not bytes
  EXPECT_EQ(LmaxLen({}), 0u);
  EXPECT_EQ(Verxy("8.6.1"), "8.6");
  EXPECT_EQ(Verxy("8"), "8");
}

TEST(ForOption, DefaultModeStopsAtFirstPlainWord) {
  Words w = {"-verbose", "build", "-x"};
  int seen = 0;
  // The count stays at 1 because "build" ends the scan without being offered to the handler, and
  // the "-x" behind it stays in w.
  ForOption(w, [&](const std::string& o) { ++seen; return o == "-verbose"; });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(w, (Words{"build", "-x"}));
}

TEST(ForOption, AllModeRejectsPlainWordsAndValuesAreShifted) {
  Words w = {"-exetype", "exe", "extra"};
  std::string value;
  try {
    // The option is already off w when the handler runs, so Lshift(w) yields its value, "exe".
    // That leaves "extra", which the handler declines, and this mode turns that into a failure.
    ForOption(w, [&](const std::string& o) {
      if (o != "-exetype") return false;
      value = Lshift(w);
      return true;
    }, true);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "INVALID");
    EXPECT_EQ(f.message(), "Unknown option: \"extra\"");
  }
  EXPECT_EQ(value, "exe");
}

// Flattens the outcome to one string, "CODE: message" or "ok", so each check fits one EXPECT_EQ.
// Exceptions other than Failure pass through and fail the test.
std::string PrepareError(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.code() + ": " + e.message();
  }
  return "ok";
}

TEST(CodeCatch, ReportsOkOrTheFailure) {
  EXPECT_EQ(CodeCatch([] { return std::string("r"); }), (Words{"ok", "r"}));
  // The return type is spelled out because a body with no return statement would be deduced as
  // void.
  EXPECT_EQ(CodeCatch([]() -> std::string { Fatal("boom"); }), (Words{"FATAL", "boom"}));
}

// Checks run in the order they are chained, and the first to fail decides the message: an empty
// name is reported by Required, before File sees it. The quoted value has lost its outer blanks,
// so " my app " is refused for the inner space alone.
TEST(Prepare, ChecksInOrder) {
  EXPECT_EQ(PrepareError([] { Prepare("name", " my app ").Required().File(); }),
            "INVALID: Input \"name\" contains illegal characters or whitespace: \"my app\"");
  EXPECT_EQ(PrepareError([] { Prepare("name", "").Required().File(); }),
            "INVALID: Input \"name\" requires a non-empty value.");
  EXPECT_EQ(PrepareError([] { Prepare("exetype", "dll").OneOf({"kit", "exe"}); }),
            "INVALID: Input \"exetype\" is not one of (kit, exe): \"dll\"");
  EXPECT_EQ(PrepareError([] { Prepare("x", "a q").ListOf({"a", "b"}); }),
            "INVALID: Input \"x\" isn't a list of (a, b): \"a q\"");
  // An empty value is an empty list, so there is no word to refuse.
  EXPECT_EQ(PrepareError([] { Prepare("x", "").ListOf({"a"}); }), "ok");
  EXPECT_EQ(Prepare("n", "  a   b ").TightenValue().ToUpper().value(), "A B");
  EXPECT_EQ(Prepare("n", "caf\xc3\xa9_1.0-x").File().value(), "caf\xc3\xa9_1.0-x");  // Unicode letters pass
}

}  // namespace
}  // namespace wendle
