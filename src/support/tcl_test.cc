#include "support/tcl.h"

#include <gtest/gtest.h>

#include <random>

#include "testutil.h"

namespace wendle::testing {
namespace {

// The parts of paths that Host::FilePart works out without an interpreter
// are those of [file dirname], [file tail] and [file rootname], and the
// paths it leaves to them get their answers too.
TEST(TclHost, FilePartsAreThoseOfTheFileCommand) {
  const std::string paths[] = {"/a/b.c",  "/a.b/c",    "a",        "",         "/",          "//",
                               "/a/",     "a/b/",      ".x",       "/a/.x",    "a..b",       "/a/b.",
                               "~",       "~/x.y",     "~nobody/x", "/a/~b",   "a/~b.c",     "./~x",
                               "/a//b.c", "x.tar.gz",  "/a/b.c/",  "C:/x.y",   "a\\b.c",   ".",
                               "..",      "/..",       "./a.b",    "a/./b",    "/a/b/../c",  "caf\xc3\xa9.tcl",
                               "/x y/z w.html", "~~", "a.", "/.", "/a.b/"};
  const std::pair<tcl::Host::PathPart, const char*> parts[] = {
      {tcl::Host::PathPart::kDirname, "dirname"},
      {tcl::Host::PathPart::kTail, "tail"},
      {tcl::Host::PathPart::kRootname, "rootname"}};
  tcl::Host host, reference;
  for (const auto& path : paths) {
    for (const auto& [part, command] : parts) {
      std::string expected;
      try {
        expected = tcl::Invoke(reference.interp(), {"file", command, path});
      } catch (const Failure& f) {
        expected = "error: " + f.message();
      }
      std::string got;
      try {
        got = host.FilePart(part, path);
      } catch (const Failure& f) {
        got = "error: " + f.message();
      }
      EXPECT_EQ(got, expected) << command << " " << path;
    }
  }
}

// Lists split without objects are split as Tcl splits them, and so are
// those left to Tcl.
TEST(TclList, SplitsAsTclSplits) {
  const std::string lists[] = {"",          " ",          "a",         "a b",        "  a   b  ",  "macro cpush",
                               "a:b ::c::d", "x[y] $z ;#", "~/p q.r",   "a\tb",      "a\nb c",    "{a b} c",
                               "\"a b\" c", "a\\ b",     "caf\xc3\xa9 x", "a{b c", "#a b",       "a\x01b"};
  tcl::InitLibrary();
  for (const auto& list : lists) {
    int count = 0;
    const char** elements = nullptr;
    ASSERT_EQ(Tcl_SplitList(nullptr, list.c_str(), &count, &elements), TCL_OK) << list;
    Words expected(elements, elements + count);
    Tcl_Free(reinterpret_cast<char*>(elements));
    EXPECT_EQ(tcl::ListSplit(list), expected) << list;
  }
  EXPECT_THROW(tcl::ListSplit("{a"), Failure);
}

// The host's native [lsort -dictionary] against Tcl's own.
std::vector<std::string> TclDictSort(tcl::Host& host, const std::vector<std::string>& items) {
  return tcl::ListSplit(tcl::Invoke(host.interp(), {"lsort", "-dictionary", tcl::ListQuote(items)}));
}

// Random names over the characters that the comparison treats apart: digits
// and leading zeros, both cases of letters, punctuation on either side of the
// digits and of the letters, in lists long enough to meet every pairing.
TEST(DictSort, AsciiOrderIsTcls) {
  tcl::Host host;
  std::mt19937 rng(7);
  const std::string alphabet = "000123999aAbBzZ_-./ ~@[`{\x01\x7f";
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> items;
    for (int i = 0; i < 40; ++i) {
      std::string s;
      for (size_t n = rng() % 7; n > 0; --n) s += alphabet[rng() % alphabet.size()];
      items.push_back(s);
    }
    ASSERT_EQ(host.DictSort(items), TclDictSort(host, items)) << tcl::ListQuote(items);
    // Equal items (the alphabet makes many) keep their order, as Tcl's do.
    std::vector<size_t> order;
    for (const auto& i : tcl::ListSplit(tcl::Invoke(host.interp(), {"lsort", "-dictionary", "-indices", tcl::ListQuote(items)})))
      order.push_back(std::stoul(i));
    ASSERT_EQ(host.DictOrder(items), order) << tcl::ListQuote(items);
  }
}

TEST(DictSort, CasesThatDecideTheOrder) {
  tcl::Host host;
  using W = std::vector<std::string>;
  const W cases[] = {
      {"x10", "x9", "x09", "x009", "x1", "X1", "x01"},    // numbers, leading zeros
      {"a/b", "a.b/c", "a-b", "a/", "a", "A", "a0"},        // separators and prefixes
      {"file10.tcl", "file2.tcl", "File2.tcl", "file2.TCL"},  // case only as a last resort
      {"abc", "ABD", "aBc", "Abc", "ab", ""},
      {"v1.10", "v1.9", "v1.09a", "v1.9A", "v01.9"},
  };
  for (const auto& items : cases) EXPECT_EQ(host.DictSort(items), TclDictSort(host, items)) << tcl::ListQuote(items);
  // Names outside ASCII are Tcl's to sort.
  const W wide = {"\xC3\xA9t\xC3\xA9", "Zeta", "\xC3\x89T\xC3\x89", "eta", "b"};
  EXPECT_EQ(host.DictSort(wide), TclDictSort(host, wide));
  W by_order;
  for (size_t i : host.DictOrder(wide)) by_order.push_back(wide[i]);
  EXPECT_EQ(by_order, TclDictSort(host, wide));
}

}  // namespace
}  // namespace wendle::testing
