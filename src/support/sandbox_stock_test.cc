#include "support/sandbox_stock.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/tcl.h"

namespace wendle {
namespace {

bool Holds(const Words& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The stock compiled in is what a fresh safe interpreter of the Tcl library
// in use holds; one that holds other commands than the build saw is taken
// stock of anew, so nothing it holds escapes the pruning.
TEST(SandboxStock, TheBuiltStockIsTheInterpretersOrItIsTakenStockOf) {
  tcl::InterpPtr made(NewSafeInterp());
  Tcl_Interp* fresh = made.get();
  ASSERT_TRUE(Tcl_IsSafe(fresh));
  ASSERT_EQ(tcl::LibraryPatchLevel(), kBuiltStock.patch_level);
  const SandboxStock taken = TakeStock(fresh);
  EXPECT_EQ(StockOf(fresh), taken);
  EXPECT_TRUE(Holds(taken.commands, "::tcl::mathop::+"));
  EXPECT_TRUE(Holds(taken.globals, "tcl_platform"));
  EXPECT_TRUE(Holds(taken.globals, "tcl_interactive"));
  EXPECT_FALSE(Holds(taken.globals, "env"));
  EXPECT_TRUE(Holds(taken.platform_keys, "byteOrder"));
  EXPECT_EQ(taken.command_count, taken.commands.size());

  tcl::InterpPtr made_other(NewSafeInterp());
  Tcl_Interp* other = made_other.get();
  ASSERT_EQ(Tcl_Eval(other, "namespace eval ::tcl::extra {proc reach {} {}}; proc more {} {}"), TCL_OK);
  const SandboxStock stock = StockOf(other);
  EXPECT_EQ(stock.command_count, taken.command_count + 2);
  EXPECT_TRUE(Holds(stock.commands, "::tcl::extra::reach"));
  EXPECT_TRUE(Holds(stock.commands, "::more"));
}

}  // namespace
}  // namespace wendle
