/*
 * Runs texts holding macros through one expander and compares the page, or the failure, that comes
 * back. The tests share a fixture that sets the brackets, adds the HTML set and resets the
 * expander before each test body. Definitions and settings made by a text stay in force for later
 * expansions until a reset, so the order of calls and table rows within a test matters. Most
 * expectations follow from a text being expanded twice, with the output of the second pass
 * returned. The last test needs no expander: it compares the completeness check with Tcl's own
 * answer on generated texts.
 */
#include "docs/macro.h"

#include <gtest/gtest.h>

#include "support/failure.h"
#include "docs/macroset_html.h"

namespace wendle {
namespace {

class MacroTest : public ::testing::Test {
 protected:
  // Reset comes last, once the brackets and the macro set are in place. Tests that change the
  // command set likewise reset before they expand anything.
  MacroTest() : macro(host) {
    macro.SetBrackets("<", ">");
    macro.AddMacroSet(html);
    macro.Reset();
  }

  /// The failure that expanding the text raises.
  Failure FailureOf(const std::string& text) {
    // Only Failure is caught. An exception of another type leaves this helper and fails the test
    // in the framework.
    try {
      macro.Expand(text);
    } catch (const Failure& f) {
      return f;
    }
    // ADD_FAILURE records the problem and lets the function go on, which FAIL could not do here
    // because it returns without a value. The empty Failure then makes the caller's comparisons
    // fail too.
    ADD_FAILURE() << "no failure for: " << text;
    return Failure("", "");
  }

  // Members are built in the order of declaration and destroyed in reverse. The host must stand
  // before the macro, whose constructor receives it, and both host and html outlive the macro.
  tcl::Host host;
  MacrosetHtml html;
  Macro macro;
};

// Arguments of a style tag come out as a Tcl list, so two separate words print plainly while one
// quoted word with a space is shown in braces. The def and topic macros expand their argument, but
// link prints its text as given, which is why <b t> stays unexpanded there. In the last row the
// listing is trimmed as a whole: the first line loses its indent and the second keeps its two
// spaces after the separating one.
TEST_F(MacroTest, HtmlSet) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<b>", "<b>"},
      {"</b>", "</b>"},
      {"<b hello world>", "<b>hello world</b>"},
      {"<b \"two words\">", "<b>{two words}</b>"},
      {"<strong x><code y><tt z><pre q><em r><i s>", "<strong>x</strong><code>y</code><tt>z</tt><pre>q</pre><em>r</em><i>s</i>"},
      {"</i></code></tt></pre></em></strong>", "</i></code></tt></pre></em></strong>"},
      {"<p><ul><ol><li></li></ol></ul></p><br>", "<p><ul><ol><li></li></ol></ul></p><br>"},
      {"a <lb> b <rb>", "a &lt; b &gt;"},
      {"<hrule>", "<hr>\n"},
      {"<link http://x>", "<a href=\"http://x\">http://x</a>"},
      {"<link \"a>b\">", "<a href=\"a>b\">a>b</a>"},
      {"<link u {<b t>}>", "<a href=\"u\"><b t></a>"},
      {"<deflist 1 2><def {<b x>}>t</deflist 3>", "<dl>\n<dt><b><b>x</b></b><dd>\nt</dl>\n"},
      {"<topiclist><topic {<i t>}>x</topic></topiclist a>",
       "<table class=\"topiclist\"><tr class=\"topicrow\">\n<td class=\"topicname\"><i>t</i></td>\n"
       "<td class=\"topictext\">x</td></tr></table>"},
      {"<box>x</box><example>y</example>", "<div class=\"box\">x</div><pre class=\"example\">y</pre>"},
      {"<mark 1><bigmark 2>", "<div class=\"mark\">1</div><div class=\"bigmark\">2</div>"},
      {"<listing></listing>", "<pre class=\"listing\">\n\n</pre>\n"},
      {"<listing>\n  first\n  second <b x>\n\n</listing>",
       "<pre class=\"listing\">\n<span class=\"linenum\">0001</span> first\n"
       "<span class=\"linenum\">0002</span>   second <b>x</b>\n</pre>\n"},
  };
  // The input is added to the message because each row fails at the same source line.
  for (const auto& c : cases) EXPECT_EQ(macro.Expand(c.in), c.out) << c.in;
}

// The trace row ends at 4 because p is called twice in each of two passes. Its info exists guard
// keeps pass 2 from adding a second trace, which would count the later calls double. In the rename
// row the second pass tries to rename a p that is already gone, hence the catch.
TEST_F(MacroTest, TagsOfFixedTextGiveWhatTheirProceduresWouldGive) {
  // <p> and the like are answered without a call while they are the set's
  // own procedures: whatever a document makes of them is followed.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // Pass 2 runs after pass 1 redefined p.
      {"<p><proc p {} {return X}><p>", "XX"},
      {"<i><proc i args {return I}><i>", "II"},
      {"<do {catch {rename p q}}><q><catch p m><set m>", "<p>1invalid command name \"p\""},
      {"<do {if {![info exists ::n]} {trace add execution p enter {apply {args {incr ::n}}}}}><p><p><set ::n>",
       "<p><p>4"},
      {"<namespace eval n {proc p {} {return N}}><namespace eval n {expand <p>}><n::p><p x>",
       "<p>N<p x>"},
      // A call counts as many commands as a call of a procedure of one's own.
      {"<proc q {} {return {<p>}}><do {set a [info cmdcount]}><p><do {set b [info cmdcount]}><q>"
       "<do {set c [info cmdcount]}><expr {$b - $a == $c - $b}>",
       "<p><p>1"},
  };
  for (const auto& c : cases) {
    // Rows redefine, rename or trace the tags, so each needs the set's own procedures back before
    // it starts.
    macro.Reset();
    // Must follow Reset, which puts the mode back to fail. In this mode a failing macro is copied
    // to the output, so <p x>, a call with an argument p does not take, appears as written instead
    // of raising.
    macro.ErrMode("macro");
    EXPECT_EQ(macro.Expand(c.in), c.out) << c.in;
  }
}

// Checks both ways of making the digits: padding below 1000 and the number as it is from there on,
// up to the five digits of 10000.
TEST_F(MacroTest, ListingNumbersPastFourDigits) {
  std::string text = "<listing>";
  // The final newline is trimmed by the closing macro, so there are exactly 10000 numbered lines
  // and no empty one before the end tag.
  for (int i = 1; i <= 10000; ++i) text += "line\n";
  text += "</listing>";
  std::string out = macro.Expand(text);
  EXPECT_NE(out.find("<span class=\"linenum\">0001</span> line\n"), std::string::npos);
  EXPECT_NE(out.find("<span class=\"linenum\">10000</span> line\n</pre>\n"), std::string::npos);
}

// Lines count from 1 and columns from 0, in characters: a tab is one column, and the two bytes of
// an accented letter are one as well. A macro that never closes is displayed as <>, located at its
// opening bracket, with the pending text quoted after the message. In the longer of the two such
// rows that text is cut after 40 characters, the four of <b { and 36 digits.
TEST_F(MacroTest, Errors) {
  struct Case {
    const char* in;
    const char* code;
    const char* message;
  } cases[] = {
      {"<p class=\"x\">", "SYNTAX",
       "Error in macro at line 1, column 0:\n<p class=\"x\">\n--> wrong # args: should be \"p\""},
      {"abc\n\t <nosuch 1>", "SYNTAX",
       "Error in macro at line 2, column 2:\n<nosuch 1>\n--> invalid command name \"nosuch\""},
      {"\xc3\xa9<x>", "SYNTAX", "Error in macro at line 1, column 1:\n<x>\n--> invalid command name \"x\""},
      // The display is cut to 30 bytes, never inside a character.
      {"<nosuchcommand with a rather long argument list>", "SYNTAX",
       "Error in macro at line 1, column 0:\n<nosuchcommand with a rather lo...>\n"
       "--> invalid command name \"nosuchcommand\""},
      {"<error {x} \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9>", "SYNTAX",
       "Error in macro at line 1, column 0:\n<error {x} \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
       "\xa9...>\n--> x"},
      {"<expand>", "SYNTAX", "Error in macro at line 1, column 0:\n<expand>\n--> wrong # args: should be \"expand text\""},
      {"<pass 1>", "SYNTAX", "Error in macro at line 1, column 0:\n<pass 1>\n--> wrong # args: should be \"pass\""},
      {"ok\n<b \"open", "SYNTAX",
       "Error in reading macro at line 2, column 0:\n<>\n--> Unexpected EOF in macro:\n<b \"open"},
      {"<b {0123456789012345678901234567890123456789>", "SYNTAX",
       "Error in reading macro at line 1, column 0:\n<>\n--> Unexpected EOF in macro:\n"
       "<b {012345678901234567890123456789012345...\n"},
      {"<listing>x", "SYNTAX", "The following context pushed by the macros was not popped: listing."},
      {"<macro cpush a><macro cpush b>", "SYNTAX", "The following contexts pushed by the macros were not popped: a,b."},
      {"<macro cpop expand>", "SYNTAX", "The macros popped 1 more context than they had pushed."},
      {"</listing>", "SYNTAX",
       "Error in macro at line 1, column 0:\n</listing>\n--> cpop context mismatch: expected expand, got listing"},
      {"<break>", "SYNTAX", "Error in macro at line 1, column 0:\n<break>\n--> invoked \"break\" outside of a loop"},
      {"<return -code error oops>", "SYNTAX", "Error in macro at line 1, column 0:\n<return -code error oops>\n--> oops"},
      // A failure inside a nested expansion ends the outer macro, located in the outer text.
      {"line\n  <def {<nosuch>}>", "SYNTAX",
       "Error in macro at line 2, column 2:\n<def {<nosuch>}>\n--> Error in macro at line 1, column 0:\n<nosuch>\n"
       "--> invalid command name \"nosuch\""},
  };
  // The rows share one expander without a reset, so they also check that a failed expansion leaves
  // nothing behind. The row that pops one context too many would report something else if the
  // contexts a and b of the row before it were still pushed.
  for (const auto& c : cases) {
    Failure f = FailureOf(c.in);
    EXPECT_EQ(f.code(), c.code) << c.in;
    EXPECT_EQ(f.message(), c.message) << c.in;
  }
}

// Both inputs nest 60000 levels deep. The first is balanced, while the second opens array indexes
// that it never closes; each has to end in an ordinary failure.
TEST_F(MacroTest, NestingTooDeepForTheParserIsAnError) {
  std::string brackets, indexes, closing;
  for (int i = 0; i < 60000; ++i) {
    brackets += "[list ";
    indexes += "$a(";
    closing += "]";
  }
  for (const std::string& text : {"<list " + brackets + closing + ">", "<list " + indexes + ">"}) {
    Failure f = FailureOf(text);
    EXPECT_EQ(f.code(), "SYNTAX");
    // The printed part is cut to 200 bytes so that a mismatch does not flood the log.
    EXPECT_NE(f.message().find("--> too many nested substitutions"), std::string::npos) << f.message().substr(0, 200);
  }
}

TEST_F(MacroTest, PoppingTwoContextsTooMany) {
  // The inner expansion pops its own context and then that of the outer text. Both are named
  // expand, so neither pop is a name mismatch, and the surplus is found only when the inner
  // expansion ends. The arrow is there because the message is wrapped in that of the outer macro.
  Failure f = FailureOf("<expand {<macro cpop expand><macro cpop expand>}>");
  EXPECT_NE(f.message().find("--> The macros popped 2 more contexts than they had pushed."), std::string::npos)
      << f.message();
  // The stack is whole again afterwards.
  EXPECT_EQ(macro.Expand("<macro cname>"), "expand");
}

// Several of these operations exist as methods of the C++ class, but a document gets only the
// listed subcommands.
TEST_F(MacroTest, MacroOperationsOutsideTheWhitelistFail) {
  for (const char* op : {"reset", "alias x y", "smartalias x {} 0 0 y", "expandfile /etc/passwd", "expand x",
                         "macroset x", "configure -commands all", "clone x y", "ensemble x"}) {
    Failure f = FailureOf(std::string("<macro ") + op + ">");
    EXPECT_EQ(f.code(), "SYNTAX");
    // The error names the first word alone, so "alias x y" is expected to complain about "alias".
    EXPECT_NE(f.message().find("--> bad subcommand \"" + tcl::ListSplit(op)[0] +
                               "\": must be cpush, cpop, cappend, cis, cname, cset, cget, cvar, where, lb, rb, "
                               "errmode, textcmd, pass, expandonce, eval or proc"),
              std::string::npos)
        << f.message();
  }
}

// The rows try commands that a document does not get by default, both directly and through macros
// that evaluate a script or text of their own: macro eval, do, tsubst and macro expandonce. The
// puts command does exist, but finds no stdout channel.
TEST_F(MacroTest, SandboxHoldsAgainstEscapes) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"<open /etc/passwd>", "invalid command name \"open\""},
      {"<exec ls>", "invalid command name \"exec\""},
      {"<source /etc/passwd>", "invalid command name \"source\""},
      {"<file exists /etc/passwd>", "invalid command name \"file\""},
      {"<glob /*>", "invalid command name \"glob\""},
      {"<cd />", "invalid command name \"cd\""},
      {"<exit 3>", "invalid command name \"exit\""},
      {"<load libc.so.6>", "invalid command name \"load\""},
      {"<socket localhost 80>", "invalid command name \"socket\""},
      {"<puts hello>", "can not find channel named \"stdout\""},
      // No child interpreters: they would escape the limits.
      {"<interp eval [interp create] {open /etc/passwd}>", "invalid command name \"interp\""},
      {"<interp invokehidden {} open /etc/passwd>", "invalid command name \"interp\""},
      {"<interp expose {} exec>", "invalid command name \"interp\""},
      {"<macro eval {open /etc/passwd}>", "invalid command name \"open\""},
      {"<do {exec ls}>", "invalid command name \"exec\""},
      {"<tsubst {[exec ls]}>", "invalid command name \"exec\""},
      {"<macro expandonce {<open /etc/passwd>}>",
       "Error in macro at line 1, column 0:\n<open /etc/passwd>\n--> invalid command name \"open\""},
  };
  for (const auto& c : cases) {
    Failure f = FailureOf(c.in);
    EXPECT_EQ(f.code(), "SYNTAX") << c.in;
    // The cause starts 5 characters after the first match: a newline, the arrow and a space. The
    // first arrow has to be used, because in the nested row the cause is itself a located message
    // with an arrow of its own.
    std::string third = f.message().substr(f.message().find("\n--> ") + 5);
    EXPECT_EQ(third, c.message) << c.in;
  }
}

// The pass command runs between the two passes, when Pass still gives 1, and only the output of
// pass 2 is returned. Outside Expand the pass is 1 again, so ExpandOnce prints 1.
TEST_F(MacroTest, TwoPasses) {
  int seen = 0;
  macro.SetPassCommand([&] { seen = macro.Pass(); });
  EXPECT_EQ(macro.Expand("<pass>/<macro pass>"), "2/2");
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(macro.Pass(), 1);
  EXPECT_EQ(macro.ExpandOnce("<pass>"), "1");
  // Pass 1 counts, pass 2 sees what pass 1 defined.
  EXPECT_EQ(macro.Expand("<do {incr n}><set n>"), "2");
  // The do macro prints nothing, so the value 5 appears only where set is called.
  EXPECT_EQ(macro.Expand("<do {set x 5}>[<set x>]<expand {<b x>}>"), "[5]<b>x</b>");

  // An error in pass 1 means no pass command and no pass 2.
  seen = 0;
  // The condition holds in pass 1 alone. Were that error passed over, pass 2 would succeed and the
  // text would not fail at all.
  FailureOf("<if {[pass] == 1} nosuch>");
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(macro.Pass(), 1);
  // A failing pass command propagates unchanged.
  macro.SetPassCommand([] { throw Failure("INVALID", "numbering failed"); });
  Failure f = FailureOf("x");
  EXPECT_EQ(f.code(), "INVALID");
  EXPECT_EQ(f.message(), "numbering failed");
}

TEST_F(MacroTest, ResetForgetsDefinitions) {
  // The output is of no interest here; the call is made for the procedure, text command and error
  // mode it leaves behind.
  macro.Expand("<do {proc foo {} {return bar}}><macro textcmd {string toupper}><macro errmode nothing>");
  // Only the plain x goes through the text command. The result of foo is macro output and keeps
  // its lower case.
  EXPECT_EQ(macro.Expand("<foo>x"), "barX");
  macro.Reset();
  EXPECT_EQ(macro.TextCmd(), "");
  EXPECT_EQ(macro.ErrMode(), "fail");
  // Needs the mode fail to be back as well: under nothing, the unknown macro would vanish silently
  // and no failure would be raised.
  EXPECT_EQ(FailureOf("<foo>").message(), "Error in macro at line 1, column 0:\n<foo>\n--> invalid command name \"foo\"");
  EXPECT_EQ(macro.Expand("<b x>"), "<b>x</b>");
}

// Setting a value also prints it, which explains the doubled digits. In the row with cvar, 1 comes
// from cset, the first 7 from set and the next from cget; lappend then gives "7 8", which cget
// repeats. In the row with a nested expansion the second 1 is the result of catch: v belongs to
// the outer context and cannot be read from the inner one.
TEST_F(MacroTest, Contexts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<macro cpush a>some text<macro cpop a>", "some text"},
      {"<macro cname>,<macro cis expand>,<macro cis a>", "expand,1,0"},
      {"<macro cpush a><macro cname><macro cappend !><macro cpop a>", "a!"},
      {"<macro cset v 1>,<macro cget v>", "1,1"},
      {"<macro cset v 1><set [macro cvar v] 7>,<macro cget v>,<lappend [macro cvar v] 8>,<macro cget v>",
       "17,7,7 8,7 8"},
      // Each expansion has its own context, with the brackets saved in it.
      {"<macro cset v 1><expand {<catch {macro cget v}>}>", "11"},
      {"<macro cget lb><macro cget rb>", "<>"},
  };
  for (const auto& c : cases) EXPECT_EQ(macro.Expand(c.in), c.out) << c.in;
  Failure f = FailureOf("<macro cget nosuch>");
  EXPECT_NE(f.message().find("--> cget: nosuch doesn't exist in this context"), std::string::npos) << f.message();
}

// The where operation gives the offset in characters, the line from 1 and the column from 0. For
// "ab", a newline, a tab and "c" that is 5 2 2. Positions count source text, not output: <b>
// advances three characters. The literal with accented letters is split before its digits because
// a hex escape would otherwise take them in.
TEST_F(MacroTest, Location) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ab\n\tc<macro where>", "ab\n\tc5 2 2"},
      {"<b>x<macro where>", "<b>x4 1 4"},
      {"\xc3\xa9\xc3\xa9<macro where>", "\xc3\xa9\xc3\xa9" "2 1 2"},
      // A nested expansion counts from the start of its own text.
      {"abc<expand {x<macro where>}>", "abcx1 1 1"},
      // ... and the outer one goes on over the whole macro.
      {"ab<expand {x\ny}>\ncd<macro where>", "abx\ny\ncd19 3 2"},
      // Text that a nested expansion gives to an outer context (after popping
      // its own) is counted there before that expansion's text is gone.
      {"<macro errmode nothing><expand {<macro cpop expand>z}>ab<macro where><macro errmode fail>",
       "nothingzab45 1 45fail"},
      // Text in a pushed context is counted in that context.
      {"<macro cpush a>xy<macro where><macro cpop a>", "xy17 1 17"},
      {"<set [macro cvar line] 9><macro where>", "9" "25 9 25"},
      // Text after a location is set moves on from the value set.
      {"a\nb<macro cset line 5>c\nd<macro where>", "a\nb5c\nd25 6 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(macro.Expand(c.in), c.out) << c.in;
  // After a pushed context closes, the outer context has advanced only over the closing macro.
  EXPECT_EQ(FailureOf("<macro cpush a>x\ny<macro cpop a>\n<nosuch>").message(),
            "Error in macro at line 2, column 0:\n<nosuch>\n--> invalid command name \"nosuch\"");
  // A failing macro is reported where it starts, whatever it set meanwhile.
  EXPECT_EQ(FailureOf("x\n y<macro cset line 7; macro cset col 3; nosuch>").message(),
            "Error in macro at line 2, column 2:\n<macro cset line 7; macro cset ...>\n"
            "--> invalid command name \"nosuch\"");
}

// Text inside a quoted argument reaches the command unexpanded: the length of a<i>b</i>c is 10,
// tags included. An empty macro gives nothing, and a right bracket outside a macro is plain text.
TEST_F(MacroTest, BracketsAndCompleteness) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<string length {a>b}>", "3"},
      {"<string length [list >]>", "1"},
      {"<>", ""},
      {"a > b", "a > b"},
      // A macro left open by a quote, brace or bracket takes in the right
      // brackets up to the one that closes it; after a backslash, or right
      // after a closing brace or quote, the next one may end it.
      {"<string length \"a<i>b</i>c\">", "10"},
      {"<list \\>>", ">"},
      {"<macro errmode macro><list [{x}>y]><macro errmode fail>", "macro<list [{x}>y]>fail"},
      {"<macro errmode macro><list [\"\">y]><macro errmode fail>", "macro<list [\"\">y]>fail"},
      // A macro may change the brackets; they come back when its expansion ends.
      {"<macro lb {[}>[b x>, [expand {[macro rb )>[i y)}>[b z>", "[<b>x</b>, )<i>y</i><b>z</b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(macro.Expand(c.in), c.out) << c.in;
  EXPECT_EQ(macro.Lb(), "<");
  EXPECT_EQ(macro.Rb(), ">");
  // The left bracket must come back even when the expansion ends in a failure after changing it.
  FailureOf("<macro lb {[}>[nosuch>");
  EXPECT_EQ(macro.Lb(), "<");

  // Brackets may be longer than one character. Then a single < or > is ordinary text, and the
  // inner {>>} does not end the macro.
  macro.SetBrackets("<<", ">>");
  EXPECT_EQ(macro.Expand("a <b> <<b x>> <<string length {>>}>>"), "a <b> <b>x</b> 2");
}

// Tcl keeps a NUL character as two bytes inside its strings; the page gets
// the character back, as it gets a NUL of the plain text.
TEST_F(MacroTest, NulCharactersComeOutAsThemselves) {
  using namespace std::string_literals;
  // Strings instead of character pointers, and literals with the s suffix, because a pointer would
  // lose everything after the first NUL.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\0b <b \"x\0y\">"s, "a\0b <b>x\0y</b>"s},
      {"<string length \"x\0y\">"s, "3"s},
      {"<expand \"\0<i \0>\">"s, "\0<i>\0</i>"s},
  };
  for (const auto& c : cases) EXPECT_EQ(macro.Expand(c.in), c.out) << c.in;
}

TEST_F(MacroTest, ErrorModesAndTextCommand) {
  // The leading word is the result of the errmode call itself. The mode outlives the call until
  // the Reset below.
  EXPECT_EQ(macro.Expand("<macro errmode macro><nosuch 1>x"), "macro<nosuch 1>x");
  EXPECT_EQ(macro.Expand("<macro errmode nothing><nosuch 1>x"), "nothingx");
  EXPECT_EQ(macro.Expand("<macro errmode error>\n<nosuch 1>"),
            "error\n\n=================================\n*** Error in macro at line 2, column 0:\n"
            "*** <nosuch 1>\n--> invalid command name \"nosuch\"\n=================================\n");
  macro.Reset();
  EXPECT_NE(FailureOf("<macro errmode sometimes>").message().find("Invalid error mode: sometimes"), std::string::npos);
  // The text command applies to plain text alone: neither its own echoed name nor the b element is
  // put in upper case.
  EXPECT_EQ(macro.Expand("<macro textcmd {string toupper}>abc<b x>def"), "string toupperABC<b>x</b>DEF");
  macro.Reset();
  Failure f = FailureOf("<macro textcmd nosuch>abc");
  EXPECT_EQ(f.code(), "SYNTAX");
  // The text is handed over as a further word of the command, so the failed call is shown as
  // <nosuch abc>. Column 22 is the length of the macro before it.
  EXPECT_EQ(f.message(), "Error in plain text at line 1, column 22:\n<nosuch abc>\n--> invalid command name \"nosuch\"");
}

// An [after] callback that fails is the error of the macro whose event loop
// ran it, whatever ran it; one that never ran is nobody's.
TEST_F(MacroTest, FailingAfterCallbacksAreTheirMacrosErrors) {
  // Takes effect with the Reset at the head of the loop. The rows use after, update and vwait.
  macro.SetCommands("safe");
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"a\n <do {after 0 {error boom}}>b <do update> c",
       "Error in macro at line 2, column 30:\n<do update>\n--> boom (\"after\" script)"},
      {"<do {after 0 {nosuch}; after 0 {error second}; set ::x 0; after 5 {set ::x 1}; vwait ::x}>",
       "Error in macro at line 1, column 0:\n<do {after 0 {nosuch}; after 0 ...>\n"
       "--> invalid command name \"nosuch\" (\"after\" script)"},
      // A macro that fails itself says so first.
      {"<do {after 0 {error boom}; update; error own}>",
       "Error in macro at line 1, column 0:\n<do {after 0 {error boom}; upda...>\n--> own"},
  };
  for (const auto& c : cases) {
    // Each row starts without the callbacks and variables of the row before.
    macro.Reset();
    Failure f = FailureOf(c.in);
    EXPECT_EQ(f.code(), "SYNTAX") << c.in;
    EXPECT_EQ(f.message(), c.message) << c.in;
  }
  macro.Reset();
  // Nothing in this text enters the event loop, so the failing callback stays pending and the
  // expansion succeeds.
  EXPECT_EQ(macro.Expand("<do {after 0 {error boom}}>x"), "x");
  macro.Reset();
  // Here update does run the event loop, but the single pending callback was cancelled first.
  EXPECT_EQ(macro.Expand("<do {after 0 {error boom}; after cancel [after info]}><do update>y"), "y");
}

// An empty last argument of template counts as not given: in the third row {$a$b} is the template
// and not the initialising body. In tsubst, the column of the mark |<-- is the left margin, and
// the text up to the end of its line is dropped. With the mark at column 2, four spaces become
// two, while a line with only one leading space keeps it.
TEST_F(MacroTest, Templates) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<template greet {n} {Hello, $n!}><greet World>", "Hello, World!"},
      {"<template t {a} {set b [string toupper $a]} {$a-$b}><t x>", "x-X"},
      {"<template t {a {b 2}} {$a$b} {}><t y>", "y2"},
      {"<tsubst \"\n    |<--\n    Name: [set n x]\n    \">", "Name: x\n"},
      {"<set n x; tsubst \"\n  Name: \\$n\n\">", "\n  Name: x\n"},
      {"<tsubst \"|<-- mark\n  a\n b\n\">", "  a\n b\n"},
      {"<tsubst \"  |<--\n    a\n b\n  c\">", "  a\n b\nc"},
  };
  for (const auto& c : cases) EXPECT_EQ(macro.Expand(c.in), c.out) << c.in;
  EXPECT_NE(FailureOf("<template x>").message().find(
                "--> wrong # args: should be \"template name arglist ?initbody? template\""),
            std::string::npos);
}

// A command set takes hold at the next Reset, so each choice is followed by one.
TEST_F(MacroTest, CommandSets) {
  macro.SetCommands("all");
  macro.Reset();
  EXPECT_EQ(macro.Expand("<file tail /a/b>"), "b");
  macro.SetCommands("none");
  macro.Reset();
  EXPECT_NE(FailureOf("<set x 1>").message().find("--> invalid command name \"set\""), std::string::npos);
  // The expander's own macros remain even when Tcl's commands are left out.
  EXPECT_EQ(macro.Expand("<pass>"), "2");
  EXPECT_THROW(macro.SetCommands("some"), Failure);
}

}  // namespace
}  // namespace wendle

namespace wendle {
namespace {

TEST_F(MacroTest, InterpreterOperationsReachTheCurrentInterpreter) {
  // Defined in the host's interpreter, not in the one that expands macros. Clone brings it over
  // with its default argument, so <copied x> gives x2.
  tcl::Eval(host.interp(), "proc hostproc {a {b 2}} {return $a$b}");
  macro.Clone("copied", "hostproc");
  macro.Alias("up", {"string", "toupper"});
  macro.Proc("twice", "x", "return $x$x");
  // The two numbers are the least and greatest count of arguments. The result goes out as it is:
  // <w> is not expanded again.
  macro.SmartAlias("host", "word", 1, 1, [](const Words& a) { return "<" + a[0] + ">"; });
  macro.Ensemble("doc");
  // A name of two words adds a subcommand to the ensemble made just before.
  macro.SmartAlias("doc title", "text", 1, 1, [](const Words& a) { return a[0]; });
  EXPECT_EQ(macro.Expand("<copied x>,<copied x y>,<up abc>,<twice ab>,<host w>,<doc title t>"), "x2,xy,ABC,abab,<w>,t");
  EXPECT_EQ(macro.Eval("twice z"), "zz");
  EXPECT_NE(FailureOf("<doc chapter>").message().find("--> bad subcommand \"chapter\": must be title"), std::string::npos);
  // All these definitions live in the current interpreter and are gone after a reset. Code that
  // registers macros this way has to do it again after each one.
  macro.Reset();
  EXPECT_EQ(FailureOf("<twice x>").message(), "Error in macro at line 1, column 0:\n<twice x>\n--> invalid command name \"twice\"");
}

}  // namespace
}  // namespace wendle

namespace wendle {
namespace {

// The completeness test must agree with [info complete] on every text,
// including those that its shortcut decides without asking Tcl.
TEST(MacroCompleteTest, AgreesWithInfoComplete) {
  tcl::Host host;
  // Mixes the characters that matter to Tcl's parser with a few ordinary ones, so short random
  // texts often hit unbalanced or oddly placed openers.
  const std::string alphabet = "{}[]()\"\\$ ;#\nab>x\t\r=";
  std::string buffer;
  // The seed is fixed, so a text that fails once fails in every run.
  unsigned seed = 12345;
  // The low bits of such a generator repeat after short periods, so the upper half is used.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  int plain = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string body;
    for (unsigned len = next() % 10, i = 0; i < len; ++i) body += alphabet[next() % alphabet.size()];
    // Counts the bodies without any opener, backslash or comment sign.
    if (body.find_first_of("{}[]\"\\#(") == std::string::npos) ++plain;
    // The body is judged as a command substitution inside a command, which is where a macro's text
    // will stand.
    bool tcl = tcl::Invoke(host.interp(), {"info", "complete", "puts [" + body + "]"}) == "1";
    ASSERT_EQ(MacroComplete(body, buffer), tcl) << tcl::QuoteElement(body);
  }
  // Guards the test itself: 12 of the 20 characters are plain, so about a quarter of the bodies
  // should be. A much smaller count would mean that the simple texts are hardly tried.
  EXPECT_GT(plain, 1000);

  // Texts whose only opener is the quote, which are decided without Tcl too.
  const std::string quotes = "\"\" ;\nab$\t\r\v\f\xc3\xa9";
  int quoted = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string body;
    for (unsigned len = next() % 16, i = 0; i < len; ++i) body += quotes[next() % quotes.size()];
    quoted += body.find('"') != std::string::npos;
    bool tcl = tcl::Invoke(host.interp(), {"info", "complete", "puts [" + body + "]"}) == "1";
    ASSERT_EQ(MacroComplete(body, buffer), tcl) << tcl::QuoteElement(body);
  }
  // With two quotes in 14 bytes and up to 15 draws, about 12000 of the bodies should contain one.
  EXPECT_GT(quoted, 10000);
}

}  // namespace
}  // namespace wendle
