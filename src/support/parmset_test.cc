/*
 * Exercises ParmSet from definition through saving and loading to its name queries. The fixture
 * holds a set of three string parameters and records each notification, so a test can check values
 * and callbacks together; its Expect helper compares a failure's code and message exactly. Loading
 * gets two further tests without the fixture: one runs the same bytes through Tcl's own source
 * command in a reference interpreter and compares the outcomes, the other uses a MemoryDisk to
 * make files unreadable.
 */
#include "support/parmset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <regex>

#include "memory_disk.h"
#include "support/failure.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace wendle::testing {
namespace {

// A version-like type of our own: numbers joined by dots.
std::string DottedNumbers(const std::string& s) {
  // The empty test comes first because front and back need a character. So 2.1 passes, while 2.x,
  // 1..0 and .5 are rejected.
  bool ok = !s.empty() && s.front() != '.' && s.back() != '.' && s.find("..") == std::string::npos &&
            s.find_first_not_of("0123456789.") == std::string::npos;
  Require(ok, "Invalid version string: \"" + s + "\"");
  return s;
}
const ParmType kVersionType{"version", DottedNumbers};

// The configuration's parameters: a realistic set whose longest name
// (helper.basekit.tcl) is rarely the one written.
struct ParmSetTest : ::testing::Test {
  ParmSetTest() : set(t.ctx.tcl, *t.ctx.disk, [this](const std::string& name) { notified.push_back(name); }) {
    for (const char* name : {"helper.tclsh", "helper.tkcon", "helper.basekit.tcl"}) set.Define(name, StringType(), "");
  }
  std::string File() const { return t.dir / "parms.txt"; }
  // The saved file without its date line, which is checked on its own.
  std::string SavedWithoutDate() {
    // With the default header of one line the date is the second line, and the text between the
    // first and second newline is cut out. A longer header would lose its own second line instead.
    set.Save(File());
    std::string text = t.dir.Read("parms.txt");
    size_t start = text.find('\n') + 1;
    size_t end = text.find('\n', start) + 1;
    return text.substr(0, start) + text.substr(end);
  }
  void Expect(const std::string& code, const std::string& message, const std::function<void()>& op) {
    try {
      op();
      ADD_FAILURE() << "no failure, expected " << message;
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), code);
      EXPECT_EQ(f.message(), message);
    }
  }

  // The order of these members matters: set keeps references to the host and disk reached through
  // t and a callback into notified, so it is declared last and destroyed first.
  TestContext t;
  Words notified;
  ParmSet set;
};

TEST_F(ParmSetTest, SavesChangedValuesInDictionaryOrderPaddedToLongestName) {
  // Set in the reverse of the order expected in the file. The name column is 18 wide for
  // helper.basekit.tcl, though that parameter, being at its default, is not written.
  set.Set("helper.tkcon", "/opt/tcl tools/tkcon");
  set.Set("helper.tclsh", "/usr/local/bin/tclsh8.6");
  EXPECT_EQ(SavedWithoutDate(),
            "# Parameter values\n"
            "\n"
            "parm helper.tclsh       /usr/local/bin/tclsh8.6\n"
            "parm helper.tkcon       {/opt/tcl tools/tkcon}\n"
            "\n"
            "# End of file\n");
  std::string date = Split(t.dir.Read("parms.txt"), '\n')[1];
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(# [A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \S+ \d{4})")))
      << date;
}

TEST_F(ParmSetTest, SavesOnlyTheFrameWhenAllAtDefaultsAndHonoursMultiLineHeaders) {
  set.Save(File(), "First\nSecond");
  Words lines = Split(t.dir.Read("parms.txt"), '\n');
  ASSERT_EQ(lines.size(), 7u);  // six lines and the final newline
  EXPECT_EQ(lines[0], "# First");
  EXPECT_EQ(lines[1], "# Second");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "# End of file");
}

TEST_F(ParmSetTest, SaveIntoMissingDirectoryFailsAsOpenDoes) {
  std::string file = t.dir / "nosuch/parms.txt";
  Expect("POSIX ENOENT {no such file or directory}", "couldn't open \"" + file + "\": no such file or directory",
         [&] { set.Save(file); });
}

TEST_F(ParmSetTest, ValuesSurviveSaveAndLoad) {
  // The default is not empty so that the empty value differs from it: Save writes only values that
  // differ, and an empty one would otherwise never reach the file.
  set.Define("withdefault", StringType(), "not empty");
  // The last two entries hold more than 64 substitution characters, 200 brackets in one and 100
  // dollar signs in the other, and an earlier one holds a Ctrl-Z, so these three take QuoteValue's
  // backslash form instead of Tcl's usual quoting.
  const std::vector<std::string> values = {
      "",          "plain",        "two words",      "{",           "}",          "a{b",
      "{a} b",     "[exit 1]",     "$HOME and $x(y)", "back\\slash", "trailing\\", "line1\nline2\n",
      "\"quoted\"", "#hash",       "semi;colon",     "tab\there",   "caf\xc3\xa9", "ctrl\x1az",
      std::string(200, '['),       std::string(100, '$') + std::string(100, ']'),
  };
  for (const auto& value : values) {
    set.Set("withdefault", value);
    set.Save(File());
    ParmSet other(t.ctx.tcl, *t.ctx.disk);
    other.Define("withdefault", StringType(), "not empty");
    other.Load(File());
    EXPECT_EQ(other.Get("withdefault"), value) << t.dir.Read("parms.txt");
  }
  set.Set("withdefault", "");
  EXPECT_NE(SavedWithoutDate().find("parm " + PadRight("withdefault", 18) + " {}\n"), std::string::npos);
}

TEST_F(ParmSetTest, LoadReplacesEveryValueAndNotifiesOnce) {
  set.Set("helper.tkcon", "old");
  notified.clear();
  t.dir.Write("parms.txt",
              "# a comment\n\n"
              "parm helper.tclsh first; parm helper.tclsh \"second\"\n"
              "parm helper.basekit.tcl {a {nested} value}\n");
  set.Load(File());
  EXPECT_EQ(set.Get("helper.tclsh"), "second");
  EXPECT_EQ(set.Get("helper.basekit.tcl"), "a {nested} value");
  EXPECT_EQ(set.Get("helper.tkcon"), "");  // not named: back at its default
  // Load turns notification off around its Clear and its Set calls, then sends one empty name at
  // the end.
  EXPECT_EQ(notified, Words{""});
}

TEST_F(ParmSetTest, FailedLoadsRestoreEverythingAndDoNotNotify) {
  struct Case {
    std::string text;
    std::string message;  // M in "Error, M, in ..."
  };
  // Load resets every value to its default before it runs the script, so each case has something
  // to restore. In the one with a nested parm, the inner command sets helper.tkcon and returns an
  // empty string, so both parameters have changed when the next line fails.
  const std::vector<Case> cases = {
      {"parm helper.tclsh x\nparm helper.foo 1\n", "No such parameter: helper.foo"},
      {"parm helper.tclsh x\nset y 1\n", "invalid command name \"set\""},
      {"parm helper.tclsh\n", "wrong # args: should be \"parm name value\""},
      {"parm helper.tclsh a b\n", "wrong # args: should be \"parm name value\""},
      {"parm helper.tclsh {x\n", "missing close-brace"},
      {"parm helper.tclsh [parm helper.tkcon y]x\nparm helper.tkcon\n", "wrong # args: should be \"parm name value\""},
      {"parm helper.tclsh " + std::string(100000, '[') + "\n", "too many nested substitutions"},
      {"parm helper.tclsh " + [] {
         // Builds 60000 openings of an array reference, each inside the last. Load checks the
         // substitutions in the text before it sources it.
         std::string nested;
         for (int i = 0; i < 60000; ++i) nested += "$a(";
         return nested;
       }() + "\n",
       "too many nested substitutions"},
  };
  for (const auto& c : cases) {
    set.Set("helper.tclsh", "kept");
    set.Set("helper.tkcon", "kept too");
    notified.clear();
    t.dir.Write("parms.txt", c.text);
    Expect("PARMSET BADFILE", "Error, " + c.message + ", in \"" + File() + "\"", [&] { set.Load(File()); });
    EXPECT_EQ(set.Get("helper.tclsh"), "kept") << c.text;
    EXPECT_EQ(set.Get("helper.tkcon"), "kept too") << c.text;
    EXPECT_EQ(set.Get("helper.basekit.tcl"), "");
    EXPECT_TRUE(notified.empty());
  }
  // The same files fail a forgiving load too, all but the unknown name.
  t.dir.Write("parms.txt", "parm helper.tclsh x\nset y 1\n");
  // Forgiving covers what Set rejects; an unknown command fails in the sandbox itself.
  EXPECT_THROW(set.Load(File(), true), Failure);
}

TEST_F(ParmSetTest, ForgivingLoadSkipsUnknownNamesAndRejectedValues) {
  set.Define("version", kVersionType, "1.0");
  t.dir.Write("parms.txt",
              "parm helper.foo 1\n"
              "parm version 2.1\n"
              "parm version bad\n"
              "parm helper.tclsh /bin/tclsh\n");
  set.Load(File(), true);
  // The rejected value left in place what the parameter held at that moment, 2.1 from the line
  // before, not the default 1.0.
  EXPECT_EQ(set.Get("version"), "2.1");
  EXPECT_EQ(set.Get("helper.tclsh"), "/bin/tclsh");
  // Strictly, the first bad line fails the load.
  Expect("PARMSET BADFILE", "Error, No such parameter: helper.foo, in \"" + File() + "\"", [&] { set.Load(File()); });
  t.dir.Write("parms.txt", "parm version bad\n");
  Expect("PARMSET BADFILE", "Error, Parm 'version': Invalid version string: \"bad\", in \"" + File() + "\"",
         [&] { set.Load(File()); });
  // The strict load had already reset version to 1.0, so 2.1 is back from the copy saved
  // beforehand.
  EXPECT_EQ(set.Get("version"), "2.1");
}

TEST_F(ParmSetTest, LoadOfMissingFileIsNoFile) {
  set.Set("helper.tclsh", "kept");
  Expect("PARMSET NOFILE", "No such file: \"" + t.dir.path() + "/missing\"",
         [&] { set.Load(t.dir / "sub/../missing"); });
  EXPECT_EQ(set.Get("helper.tclsh"), "kept");
}

// The file is read and run as [source -encoding utf-8] runs it, in a
// trusted interpreter here: the same values, or the same message and line.
TEST(ParmSetLoad, ReadsTheFileAsSourceDoes) {
  // No outcome is listed here; the reference interpreter supplies it. The inputs cover byte order
  // marks, Ctrl-Z as the end of the script, CR and CR LF line ends, invalid UTF-8, and errors
  // whose line number must match. The entry with a NUL gives its length, 11, because a plain
  // literal would stop there.
  const std::string cases[] = {
      "\xEF\xBB\xBFparm a 1\n",
      "\xEF\xBB\xBF\xEF\xBB\xBFparm a 1\n",
      "parm a 1\x1aparm a 2\n",
      "parm a 1\r\nparm b 2\r\n",
      "parm a 1\rparm b {x\r\ry}",
      "parm a \"x\\\r\n   y\"\n",
      "parm a \xff\xfe\x80\n",
      "parm a \"\xc3\xa9\xe2\x82\xac\"\nparm b \xe2\x82",
      std::string("parm a x\0y\n", 11),
      "parm a 1\r\n\r\nparm b\r\n",
      "\n\nparm a {x\n",
      "parm a 1\rnosuch\n",
      "parm a [parm b 2]x\n",
      "parm a {\x1a}\n",
  };
  TestContext t;
  // A name longer than [source] shows in full.
  const std::string file = t.dir / (std::string(160, 'n') + ".config");
  Tcl_Interp* host = t.ctx.tcl.interp();
  tcl::Invoke(host, {"interp", "create", "reference"});
  // Mirrors the sandbox's parm: it stores the value in a global array and returns an empty string,
  // as the alias does, so that [parm b 2]x yields x on both sides.
  tcl::Invoke(host, {"reference", "eval", "proc parm {name value} {set ::got($name) $value; return}"});
  auto where = [](const std::string& trace) {
    std::smatch m;
    return std::regex_search(trace, m, std::regex(R"(\(file "[^\n]*" line \d+\))")) ? m.str() : "no line";
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    t.dir.Write(fs::path(file).filename().string(), bytes);
    tcl::Invoke(host, {"reference", "eval", "array unset ::got"});
    std::string expected_message, expected_where;
    try {
      tcl::Invoke(host, {"reference", "eval", "source", "-encoding", "utf-8", file});
    } catch (const Failure& f) {
      expected_message = f.message();
      expected_where = where(f.trace());
    }

    // The same bytes under the same path, but in memory: the set reads them from its Disk, and
    // equal names keep messages and traces comparable.
    MemoryDisk disk;
    disk.AddFile(file, bytes);
    ParmSet set(t.ctx.tcl, disk);
    // The default doubles as the mark of a parameter the script did not set, matching an empty
    // result from the reference array below.
    for (const char* name : {"a", "b"}) set.Define(name, StringType(), "unset");
    try {
      set.Load(file);
      EXPECT_EQ(expected_message, "");
      for (const char* name : {"a", "b"}) {
        Words got = tcl::ListSplit(tcl::Invoke(host, {"reference", "eval", std::string("array get ::got ") + name}));
        EXPECT_EQ(set.Get(name), got.empty() ? "unset" : got[1]) << name;
      }
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), "PARMSET BADFILE");
      EXPECT_EQ(f.message(), "Error, " + expected_message + ", in \"" + file + "\"");
      EXPECT_EQ(where(f.trace()), expected_where);
    }
  }
  tcl::Invoke(host, {"interp", "delete", "reference"});
}

// The file is read from the set's disk: one that is not there is NOFILE, one
// that cannot be read a BADFILE in [source]'s words; the values stay.
TEST(ParmSetLoad, FilesThatCannotBeRead) {
  using Op = MemoryDisk::Op;
  TestContext t;
  struct Case {
    std::string file;
    Op op;
    int err;
    std::string code, message;
  } cases[] = {
      {"/m/missing", Op::kOpen, 0, "PARMSET NOFILE", "No such file: \"/m/missing\""},
      {"/m/parms/x", Op::kOpen, 0, "PARMSET NOFILE", "No such file: \"/m/parms/x\""},
      {"/m/parms", Op::kOpen, EACCES, "PARMSET BADFILE",
       "Error, couldn't read file \"/m/parms\": permission denied, in \"/m/parms\""},
      {"/m/parms", Op::kRead, EIO, "PARMSET BADFILE",
       "Error, couldn't read file \"/m/parms\": I/O error, in \"/m/parms\""},
      {"/m", Op::kOpen, 0, "PARMSET BADFILE",
       "Error, couldn't read file \"/m\": illegal operation on a directory, in \"/m\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    MemoryDisk disk;
    disk.AddFile("/m/parms", "parm a new\n");
    // Where err is 0 nothing is denied and the path itself is the cause: absent, below a plain
    // file, or a directory. op is then unused.
    if (c.err) disk.Deny(c.file, c.op, c.err);
    ParmSet set(t.ctx.tcl, disk);
    set.Define("a", StringType(), "");
    set.Set("a", "kept");
    try {
      set.Load(c.file);
      ADD_FAILURE();
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), c.code);
      EXPECT_EQ(f.message(), c.message);
    }
    EXPECT_EQ(set.Get("a"), "kept");
  }
}

TEST_F(ParmSetTest, DefineSetAndQueries) {
  Expect("ASSERT", "Parameter name contains whitespace: \"a b\"", [&] { set.Define("a b", StringType(), ""); });
  Expect("ASSERT", "Parameter name contains whitespace: \"\"", [&] { set.Define("", StringType(), ""); });
  Expect("NONE", "Invalid default value, parm 'v': Invalid version string: \"x\"",
         [&] { set.Define("v", kVersionType, "x"); });
  // Define validates before it stores, so the rejected default left no entry.
  EXPECT_FALSE(set.Exists("v"));
  Expect("ASSERT", "No such parameter: nosuch", [&] { set.Type("nosuch"); });
  Expect("ASSERT", "No such parameter: nosuch", [&] { set.GetDefault("nosuch"); });
  EXPECT_EQ(set.Get("nosuch"), "");
  Expect("INVALID", "No such parameter: nosuch", [&] { set.Set("nosuch", "x"); });

  set.Define("v", kVersionType, "1.0");
  EXPECT_EQ(set.Type("v").name, "version");
  set.Set("v", "2.0");
  Expect("INVALID", "Parm 'v': Invalid version string: \"2.x\"", [&] { set.Set("v", "2.x"); });
  EXPECT_EQ(set.Get("v"), "2.0");
  set.Define("v", StringType(), "3.0");  // redefinition resets the value
  EXPECT_EQ(set.Get("v"), "3.0");
  EXPECT_EQ(set.GetDefault("v"), "3.0");

  notified.clear();
  set.Set("v", "3.0");  // unchanged, still notified
  set.Clear();
  EXPECT_EQ(notified, (Words{"v", ""}));
}

TEST_F(ParmSetTest, NamesAndListInDictionaryOrder) {
  for (const char* name : {"x10y", "x9y", "X9y", "b"}) set.Define(name, StringType(), "");
  set.Set("x10y", "a b");
  // Matching is case-sensitive, which leaves X9y out, and dictionary order compares digits as
  // numbers, so 9 comes before 10.
  EXPECT_EQ(set.Names("x*"), (Words{"x9y", "x10y"}));
  EXPECT_EQ(set.Names("?9y"), (Words{"X9y", "x9y"}));
  // The column is as wide as the longest name matched, 4 for x10y; helper.basekit.tcl does not
  // widen it.
  EXPECT_EQ(set.List("x*"), "x9y  {}\nx10y {a b}\n");
  EXPECT_TRUE(set.Names("nomatch*").empty());
  EXPECT_EQ(set.List("nomatch*"), "");
}

TEST(ParmSetNames, ParentAndTail) {
  // The split is at the last dot, and a name without a dot is all tail.
  const std::vector<std::array<std::string, 3>> cases = {
      {"a.b.c", "a.b", "c"}, {"a", "", "a"}, {"helper.basekit.tcl", "helper.basekit", "tcl"}};
  for (const auto& [name, parent, tail] : cases) {
    EXPECT_EQ(ParmSet::Parent(name), parent);
    EXPECT_EQ(ParmSet::Tail(name), tail);
  }
}

}  // namespace
}  // namespace wendle::testing
