/*
 * Checks the JUnit report code at both ends, reading tcltest's text and writing XML. One sample
 * run, kOutput, goes to Parse, which must find its tests, and to Strip, which must give back what
 * the user would have seen. Xml gets a suite filled in by hand, so its result does not depend on
 * parsing.
 */
#include "delivery/junit.h"

#include <gtest/gtest.h>

namespace wendle::junit {
namespace {

// What tcltest prints with kLevels for one file of three tests, one an error.
const char* kOutput =
    "one.test\n"
    "++++ a-1 took 120 \xC2\xB5s\n"
    "++++ a-1 PASSED\n"
    "++++ a-2 took 7 \xB5s\n"
    "\n"
    "==== a-2 two lines FAILED\n"
    "==== Contents of test case:\n"
    "list x\n"
    "---- Result was:\n"
    "x\n"
    "y\n"
    "---- Result should have been (exact matching):\n"
    "y\n"
    "==== a-2 FAILED\n"
    "\n"
    "==== a-3  FAILED\n"
    "---- Test generated error; Return code was: 1\n"
    "---- errorInfo: boom\n"
    "==== a-3 FAILED\n"
    "two.test\n"
    "++++ a-1 SKIPPED: unix knownBug\n"
    "all_tests.test:\tTotal\t4\tPassed\t1\tSkipped\t1\tFailed\t2\n";

// The words stand for the results in the expected text below; the last return serves values
// outside the enum.
std::string Outcome(Case::Outcome o) {
  switch (o) {
    case Case::Outcome::kPassed: return "passed";
    case Case::Outcome::kFailed: return "failed";
    case Case::Outcome::kSkipped: return "skipped";
    case Case::Outcome::kError: return "error";
  }
  return "";
}

// Joining the cases into one string checks their number and order too. std::to_string prints six
// decimals, enough for microseconds: 120 becomes 0.000120 and 7 becomes 0.000007, whether the
// micro sign is UTF-8 (a-1) or the single byte B5 (a-2).
TEST(Junit, ParseTakesEachTestWithItsFileTimeAndResult) {
  std::string got;
  for (const Case& c : Parse(kOutput, {"one.test", "two.test"}, "all_tests.test"))
    got += c.file + " " + c.name + " " + Outcome(c.outcome) + " " + std::to_string(c.seconds) + " " + c.message + "\n";
  // a-3 raised a Tcl error yet counts as failed; without a time line its seconds stay 0.
  EXPECT_EQ(got,
            "one.test a-1 passed 0.000120 \n"
            "one.test a-2 failed 0.000007 expected: y; actual: x\ny\n"
            "one.test a-3 failed 0.000000 Test generated error; Return code was: 1\n"
            "two.test a-1 skipped 0.000000 unix knownBug\n");
  // Before any file is announced, tests count in the script that was run.
  auto cases = Parse("++++ b-1 PASSED\n", {"one.test"}, "all_tests.test");
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0].file, "all_tests.test");
}

TEST(Junit, StripTakesOutOnlyTheLinesAddedForTheReport) {
  // This is kOutput less its four "++++" lines; blank lines and the summary stay.
  const std::string shown_default =
      "one.test\n\n==== a-2 two lines FAILED\n==== Contents of test case:\nlist x\n---- Result was:\nx\ny\n"
      "---- Result should have been (exact matching):\ny\n==== a-2 FAILED\n\n==== a-3  FAILED\n"
      "---- Test generated error; Return code was: 1\n---- errorInfo: boom\n==== a-3 FAILED\ntwo.test\n"
      "all_tests.test:\tTotal\t4\tPassed\t1\tSkipped\t1\tFailed\t2\n";
  EXPECT_EQ(Strip(kOutput, {"body", "error"}), shown_default);
  // Levels the user asked for stay; so does a last line without a newline.
  std::string with_skips = Strip(std::string(kOutput) + "++++ x PASSED", {"body", "skip"});
  EXPECT_NE(with_skips.find("++++ a-1 SKIPPED: unix knownBug\n"), std::string::npos);
  // The search is case-sensitive, so "Passed" in the summary line does not match.
  EXPECT_EQ(with_skips.find("PASSED"), std::string::npos);
  EXPECT_EQ(Strip("a\n++++ not a test line\nb", {}), "a\n++++ not a test line\nb");
}

TEST(Junit, XmlEscapesMarkupAndWhatXmlCannotHold) {
  Suite s;
  s.name = "t<1>";
  s.dir = "test/t<1>";
  s.script = "all_tests.test";
  s.timestamp = "2027-01-02T00:00:00";
  Case c;
  c.name = "a&\"b\"";
  c.file = "one.test";
  c.outcome = Case::Outcome::kFailed;
  c.message = "line\none";
  // The space after \x01 ends the escape, which would otherwise take in the hex digits of "bad".
  c.detail = std::string("ctl\x01 bad\xff utf\xC3\xA9 ]]>");
  s.cases.push_back(c);
  s.output = "out\x1b[0m";
  std::string xml = Xml("p&q", {s});
  EXPECT_NE(xml.find("<testsuites name=\"p&amp;q\" tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase name=\"a&amp;&quot;b&quot;\" classname=\"t&lt;1&gt;.one\" "
                     "file=\"test/t&lt;1&gt;/one.test\" time=\"0.000000\">"),
            std::string::npos)
      << xml;
  // A raw newline in an attribute would be read back as a space, hence &#10;. The control byte and
  // the stray FF each become U+FFFD, the valid two-byte character stays, and "]]>" may not stand
  // in XML text.
  EXPECT_NE(xml.find("<failure message=\"line&#10;one\" type=\"tcltest\">ctl\xEF\xBF\xBD bad\xEF\xBF\xBD "
                     "utf\xC3\xA9 ]]&gt;</failure>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<system-out>out\xEF\xBF\xBD[0m</system-out>"), std::string::npos) << xml;
}

}  // namespace
}  // namespace wendle::junit
