/*
 * Checks table formatting, sorting and filtering against exact text and against the order of one
 * column's values. The expected lines end in blanks where a last cell is shorter than its column,
 * because the last column is padded like the others.
 */
#include "support/dictable.h"

#include <gtest/gtest.h>

#include "support/failure.h"

namespace wendle {
namespace {

TEST(Dictable, FormatsWithHeadersLeaderAndSeparator) {
  Table t = {{{"Name", "demo"}, {"Mode", "Console"}}, {{"Name", "demogui"}, {"Mode", "GUI"}}};
  FormatOptions o;
  o.leader = "    ";
  o.sep = "  ";
  o.show_headers = true;
  EXPECT_EQ(FormatTable(t, o),
            "    Name     Mode   \n"
            "    -------  -------\n"
            "    demo     Console\n"
            "    demogui  GUI    ");
  EXPECT_EQ(FormatTable({}, o), "");
}

TEST(Dictable, SkipsameHeadersAndColumns) {
  Table t = {{{"platform", "a"}, {"entity", "x"}},
             {{"platform", "a"}, {"entity", "y"}},
             {{"platform", "b"}, {"entity", "z"}}};
  // The braces keep the two-word label a single list element.
  FormatOptions o = ParseFormatOptions({"-skipsame", "platform", "-columns", "entity platform", "-showheaders",
                                        "-headers", "entity {Entity Type}"});
  EXPECT_EQ(FormatTable(t, o),
            "Entity Type platform\n"
            "----------- --------\n"
            "x           a       \n"
            "y                   \n"
            "z           b       ");
  try {
    ParseFormatOptions({"-bogus"});
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.message(), "Unknown option: \"-bogus\"");
  }
}

Words Column(const Table& t, const std::string& key) {
  Words out;
  for (const auto& r : t) out.push_back(r.Get(key));
  return out;
}

TEST(Dictable, SortsStablyByCharacterCodeOrNumerically) {
  Table t = {{{"v", "9"}, {"n", "a"}}, {{"v", "10"}, {"n", "b"}}, {{"v", "8"}, {"n", "c"}}, {{"v", "9"}, {"n", "d"}}};
  // Compared as text, 10 comes before 8 and 9, so decreasing order gives 9, 9, 8, 10, and the two
  // nines keep their input order, a before d.
  EXPECT_EQ(Column(SortTable(t, {{"v", "-decreasing"}}), "n"), (Words{"a", "d", "c", "b"}));
  EXPECT_EQ(Column(SortTable(t, {{"v", "-numeric", "-decreasing"}}), "v"), (Words{"10", "9", "9", "8"}));
  // Here v is the first key and n settles the tie between the nines.
  EXPECT_EQ(Column(SortTable(t), "n"), (Words{"b", "c", "a", "d"}));
}

TEST(Dictable, FiltersByGlob) {
  Table t = {{{"platform", "linux-x86_64"}}, {{"platform", "win32-ix86"}}, {{"platform", "linux-ix86"}}};
  EXPECT_EQ(Column(FilterTable(t, {{"platform", "linux-*"}}), "platform"), (Words{"linux-x86_64", "linux-ix86"}));
  EXPECT_EQ(FilterTable(t, {}).size(), 3u);
  // Only the later pattern counts; if both applied, no row would be left.
  EXPECT_EQ(FilterTable(t, {{"platform", "linux-*"}, {"platform", "win*"}}).size(), 1u);
}

}  // namespace
}  // namespace wendle
