/*
 * Runs sandboxes against a real Tcl library and compares results, error codes and messages word
 * for word. Each test builds its own host and then any sandbox from it, so scope exit ends the
 * sandbox before the host. Scripts mostly go through a helper that folds success and failure into
 * one string. Two tests go further: one observes when a finished child is really torn down, the
 * other replays scripts in a plain safe interpreter of Tcl's and expects identical outcomes.
 */
#include "support/smartinterp.h"

#include <gtest/gtest.h>

#include "support/failure.h"
#include "support/tcl.h"

namespace wendle {
namespace {

// A result gets the prefix "ok: " and a Failure its error code, so one comparison covers both. Any
// other exception escapes and fails the test.
std::string Outcome(SmartInterp& in, const std::string& script) {
  try {
    return "ok: " + in.Eval(script);
  } catch (const Failure& f) {
    return f.code() + ": " + f.message();
  }
}

TEST(SmartInterp, NoneHidesEveryGlobalCommandButHostCanInvokeThem) {
  tcl::Host host;
  SmartInterp in(host, SmartInterp::Commands::kNone);
  // The text before the colon is Tcl's whole -errorcode, a list of four words here.
  EXPECT_EQ(Outcome(in, "set x 1"), "TCL LOOKUP COMMAND set: invalid command name \"set\"");
  EXPECT_EQ(in.InvokeHidden({"set", "x", "42"}), "42");
}

TEST(SmartInterp, SafeHasNoFileAccess) {
  tcl::Host host;
  SmartInterp in(host, SmartInterp::Commands::kSafe);
  EXPECT_EQ(Outcome(in, "set x 1"), "ok: 1");
  // Only the three-character prefix is compared, so the wording of Tcl's error does not matter.
  EXPECT_NE(Outcome(in, "open /etc/passwd").substr(0, 3), "ok:");
  EXPECT_NE(Outcome(in, "exec ls").substr(0, 3), "ok:");
}

TEST(SmartInterp, SmartAliasesCheckArgumentCounts) {
  tcl::Host host;
  SmartInterp in(host, SmartInterp::Commands::kNone);
  auto echo = [](const Words& a) { return Join(a, "+"); };
  in.SmartAlias("project", "project version description", 3, 3, echo);
  in.SmartAlias("pass", "", 0, 0, echo);
  in.SmartAlias("many", "x ?y...?", 1, -1, echo);
  // The usage text is the alias name followed by its syntax. This syntax begins with "project"
  // itself, hence the word twice.
  EXPECT_EQ(Outcome(in, "project a b"), "USER: wrong # args: should be \"project project version description\"");
  EXPECT_EQ(Outcome(in, "pass 1"), "USER: wrong # args: should be \"pass\"");
  EXPECT_EQ(Outcome(in, "many 1 2 3 4 5"), "ok: 1+2+3+4+5");
  EXPECT_EQ(Outcome(in, "project a b c"), "ok: a+b+c");
}

TEST(SmartInterp, EnsemblesDispatchAndExplain) {
  tcl::Host host;
  SmartInterp in(host, SmartInterp::Commands::kNone);
  auto echo = [](const Words& a) { return Join(a, "+"); };
  in.Ensemble("doc");
  in.SmartAlias("doc title", "text", 1, 1, echo);
  in.SmartAlias("doc section", "id", 1, 1, echo);
  // Subcommands are listed in order of definition, not alphabetically: two are joined by "or", and
  // a third adds a comma before them.
  EXPECT_EQ(Outcome(in, "doc chapter"), "INVALID: bad subcommand \"chapter\": must be title or section");
  in.SmartAlias("doc end", "", 0, 0, echo);
  EXPECT_EQ(Outcome(in, "doc chapter"), "INVALID: bad subcommand \"chapter\": must be title, section or end");
  EXPECT_EQ(Outcome(in, "doc"), "INVALID: wrong # args: should be \"doc subcommand ?arg arg...?\"");
  EXPECT_EQ(Outcome(in, "doc title"), "USER: wrong # args: should be \"doc title text\"");
  EXPECT_EQ(Outcome(in, "doc title Hello"), "ok: Hello");
  try {
    in.SmartAlias("nope sub", "", 0, 0, echo);
    // Reached only if nothing was thrown; without it a missing failure would pass unnoticed.
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "ASSERT");
    EXPECT_EQ(f.message(), "parent is not an ensemble: \"nope\"");
  }
}

TEST(SmartInterp, HostFailuresKeepTheirCode) {
  tcl::Host host;
  SmartInterp in(host, SmartInterp::Commands::kNone);
  // The return type is spelled out because a body that only throws would deduce void, which HostOp
  // does not accept.
  in.SmartAlias("dist", "name patterns", 0, -1, [](const Words&) -> std::string {
    throw Failure("SYNTAX", "Duplicate distribution: \"x\"");
  });
  EXPECT_EQ(Outcome(in, "dist"), "SYNTAX: Duplicate distribution: \"x\"");
}

TEST(SmartInterp, CloneCopiesAHostProcedureWithDefaults) {
  tcl::Host host;
  tcl::Eval(host.interp(), "namespace eval ::ns { proc greet {name {greeting hello}} { return \"$greeting $name\" } }");
  EXPECT_EQ(GetProc(host.interp(), "::ns::greet"),
            "proc greet {name {greeting hello}} { return \"$greeting $name\" }");
  SmartInterp in(host, SmartInterp::Commands::kSafe);
  in.Clone("hi", "::ns::greet");
  EXPECT_EQ(in.Eval("hi you"), "hello you");
}

// A sandbox's child outlives it only until the host makes the next one, so
// that a run of many documents holds one finished child at most.
TEST(SmartInterp, AFinishedChildIsDeletedBeforeTheNextIsMade) {
  tcl::Host host;
  // A command's delete callback runs when its interpreter is torn down.
  auto probe = [](SmartInterp& in, bool& gone) {
    // Tcl takes plain function pointers, so the lambdas capture nothing and the flag travels as
    // client data. It must outlive the interpreter.
    Tcl_CreateObjCommand(in.interp(), "probe", [](ClientData, Tcl_Interp*, int, Tcl_Obj* const*) { return TCL_OK; },
                         &gone, [](ClientData data) { *static_cast<bool*>(data) = true; });
  };
  bool first_gone = false, next_gone = false;
  {
    SmartInterp in(host, SmartInterp::Commands::kSafe);
    probe(in, first_gone);
    in.Eval("set big [string repeat x 1000]");
  }
  // Leaving the scope only retires the child; its teardown waits for the host.
  EXPECT_FALSE(first_gone);
  {
    SmartInterp next(host, SmartInterp::Commands::kNone);
    probe(next, next_gone);
    EXPECT_TRUE(first_gone);
    EXPECT_FALSE(next_gone);
  }
  // Needed before the test ends: the flags are destroyed before the host, whose destructor would
  // otherwise run the delete callback on a dead flag.
  host.DeleteRetired();
  EXPECT_TRUE(next_gone);
}

// Procedures, lambdas and coroutines of a sandbox have their calls checked;
// to the script they are what they are in a plain safe interpreter: the same
// results, the same errors and the same ::errorInfo.
TEST(SmartInterp, CheckedCallsBehaveAsTclOnes) {
  // Each script would show a changed call frame or trace. For example, d 5 tail-calls itself down
  // to d 0 and must still report level 1, and the summing coroutine yields 1, 3 and 6.
  const char* scripts[] = {
      "proc d {x {y 2}} {return $x$y}; list [info args d] [info body d] [info default d y v] $v [d 1] [info procs d]",
      "proc d {x} {return $x}; d",
      "proc d {x} {error oops}; proc e {} {d 1}; e",
      "namespace eval n {proc d {} {namespace current}}; rename n::d e; list [e] [namespace origin e]",
      "proc d {args} {llength $args}; list [d] [d a b {*}{c d}] [apply {{a args} {list $a $args}} 1 2 3]",
      "apply {{x} {error [info level]}} 1",
      "proc d {n} {if {$n} {tailcall d [expr {$n - 1}]}; info level}; d 5",
      "coroutine c apply {{} {set s 0; while 1 {incr s [yield $s]}}}; list [c 1] [c 2] [c 3] [info commands c]",
      "proc g {} {yield [info coroutine]; return done}; list [coroutine c g] [c] [info commands c]",
      "proc g {} {yieldto string cat a b}; list [coroutine c g] [c]",
      "coroutine c apply {{} {yield}}; c 1 2",
      "oo::class create K {method m x {my n $x}; method n x {error [self]:$x}}; K create o; o m a",
      "oo::class create K; oo::define K method m x {return [self]:$x}; list [info object isa object [K new]] [K create o] [o m b]",
  };
  // An interpreter that has had no error may lack ::errorInfo; the script then gives an empty
  // string on both sides.
  const char* kInfo = "if {[info exists ::errorInfo]} {set ::errorInfo}";
  tcl::Host host;
  tcl::Invoke(host.interp(), {"set", "::info", kInfo});
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    SmartInterp in(host, SmartInterp::Commands::kSafe);
    // A new interpreter for each script keeps procedures and ::errorInfo from carrying over. The
    // catch covers the first round, when there is none to delete.
    tcl::Eval(host.interp(), "catch {interp delete plain}; interp create -safe plain");
    // Yields three words: the catch code, the result or message, and the trace. The script is
    // passed as an argument, so it needs no quoting.
    Words expected = tcl::ListSplit(tcl::Invoke(
        host.interp(), {"apply", "{s} {list [catch {plain eval $s} r] $r [plain eval $::info]}", script}));
    std::string code = "0", result, info;
    try {
      result = in.Eval(script);
    } catch (const Failure& f) {
      code = "1";
      result = f.message();
    }
    info = tcl::Eval(in.interp(), kInfo);
    EXPECT_EQ((Words{code, result, info}), expected);
  }
  tcl::Eval(host.interp(), "interp delete plain");
}

TEST(CallWith, EmptyPrefixCallsNothing) {
  tcl::Host host;
  tcl::Eval(host.interp(), "proc cb {a b c} { incr ::calls; return $a-$b-$c }");
  EXPECT_EQ(tcl::CallWith(host.interp(), "", {"x"}), "");
  // The prefix is split as a list, so {1 2} stays one word and the call is cb with "1 2", 3 and 4.
  EXPECT_EQ(tcl::CallWith(host.interp(), "cb {1 2}", {"3", "4"}), "1 2-3-4");
  // One call counted after two uses shows that the empty prefix ran nothing.
  EXPECT_EQ(tcl::Eval(host.interp(), "set ::calls"), "1");
}

}  // namespace
}  // namespace wendle
