#include "support/smartinterp.h"

#include <gtest/gtest.h>

#include "support/failure.h"
#include "support/tcl.h"

namespace wendle {
namespace {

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
  EXPECT_EQ(Outcome(in, "set x 1"), "TCL LOOKUP COMMAND set: invalid command name \"set\"");
  EXPECT_EQ(in.InvokeHidden({"set", "x", "42"}), "42");
}

TEST(SmartInterp, SafeHasNoFileAccess) {
  tcl::Host host;
  SmartInterp in(host, SmartInterp::Commands::kSafe);
  EXPECT_EQ(Outcome(in, "set x 1"), "ok: 1");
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
  EXPECT_EQ(Outcome(in, "doc chapter"), "INVALID: bad subcommand \"chapter\": must be title or section");
  in.SmartAlias("doc end", "", 0, 0, echo);
  EXPECT_EQ(Outcome(in, "doc chapter"), "INVALID: bad subcommand \"chapter\": must be title, section or end");
  EXPECT_EQ(Outcome(in, "doc"), "INVALID: wrong # args: should be \"doc subcommand ?arg arg...?\"");
  EXPECT_EQ(Outcome(in, "doc title"), "USER: wrong # args: should be \"doc title text\"");
  EXPECT_EQ(Outcome(in, "doc title Hello"), "ok: Hello");
  try {
    in.SmartAlias("nope sub", "", 0, 0, echo);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), "ASSERT");
    EXPECT_EQ(f.message(), "parent is not an ensemble: \"nope\"");
  }
}

TEST(SmartInterp, HostFailuresKeepTheirCode) {
  tcl::Host host;
  SmartInterp in(host, SmartInterp::Commands::kNone);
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
  std::string first;
  {
    SmartInterp in(host, SmartInterp::Commands::kSafe);
    first = in.name();
    in.Eval("set big [string repeat x 1000]");
  }
  EXPECT_EQ(tcl::Eval(host.interp(), "interp exists " + first), "1");
  SmartInterp next(host, SmartInterp::Commands::kNone);
  EXPECT_EQ(tcl::Eval(host.interp(), "interp exists " + first), "0");
  EXPECT_EQ(tcl::Eval(host.interp(), "interp exists " + next.name()), "1");
}

TEST(CallWith, EmptyPrefixCallsNothing) {
  tcl::Host host;
  tcl::Eval(host.interp(), "proc cb {a b c} { incr ::calls; return $a-$b-$c }");
  EXPECT_EQ(tcl::CallWith(host.interp(), "", {"x"}), "");
  EXPECT_EQ(tcl::CallWith(host.interp(), "cb {1 2}", {"3", "4"}), "1 2-3-4");
  EXPECT_EQ(tcl::Eval(host.interp(), "set ::calls"), "1");
}

}  // namespace
}  // namespace wendle
