#include "support/sandbox_stock.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/tcl.h"

namespace wendle {
namespace {

bool Holds(const Words& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The stock compiled in is what a fresh safe child of the Tcl library in use
// holds; a child that holds other commands than the build saw is taken stock
// of anew, so nothing it holds escapes the pruning.
TEST(SandboxStock, TheBuiltStockIsTheChildsOrTheChildIsTakenStockOf) {
  tcl::InitLibrary();
  tcl::InterpPtr parent(Tcl_CreateInterp());
  Tcl_Interp* fresh = Tcl_CreateSlave(parent.get(), "fresh", 1);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(tcl::LibraryPatchLevel(), kBuiltStock.patch_level);
  const SandboxStock taken = TakeStock(fresh);
  EXPECT_EQ(StockOf(fresh), taken);
  EXPECT_TRUE(Holds(taken.commands, "::tcl::mathop::+"));
  EXPECT_TRUE(Holds(taken.globals, "tcl_platform"));
  EXPECT_TRUE(Holds(taken.platform_keys, "byteOrder"));
  EXPECT_EQ(taken.command_count, taken.commands.size());

  Tcl_Interp* other = Tcl_CreateSlave(parent.get(), "other", 1);
  ASSERT_EQ(Tcl_Eval(other, "namespace eval ::tcl::extra {proc reach {} {}}; proc more {} {}"), TCL_OK);
  const SandboxStock stock = StockOf(other);
  EXPECT_EQ(stock.command_count, taken.command_count + 2);
  EXPECT_TRUE(Holds(stock.commands, "::tcl::extra::reach"));
  EXPECT_TRUE(Holds(stock.commands, "::more"));
}

}  // namespace
}  // namespace wendle
