// What a fresh safe interpreter holds, for the sandbox to prune.  Every such
// interpreter of one Tcl library holds the same, so the build takes stock of
// one (mkstock, linked with the Tcl that wendle links) and compiles it in; a
// run takes stock itself only where its Tcl library is not that one.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <string>

#include "support/util.h"

namespace wendle {

/// A new safe interpreter of its own, with no parent: Tcl's safe command set
/// and variables, tcl_interactive 0, as a safe child starts, without the
/// aliases of [clock], min and max to a parent (the sandbox defines those).
/// Needs no other interpreter, so a run that evaluates input makes no host
/// interpreter unless something asks for one.
Tcl_Interp* NewSafeInterp();

/// The names a fresh safe interpreter holds.
struct SandboxStock {
  Words commands;        ///< every command of every namespace, fully qualified
  Words namespace_vars;  ///< every variable outside the global namespace, fully qualified
  Words globals;         ///< the global variables
  Words platform_keys;   ///< the keys of tcl_platform
  /// The commands in the namespaces, as Tcl's tables count them: told
  /// without making a name, to check a stock against a child.
  std::size_t command_count = 0;
  bool operator==(const SandboxStock&) const = default;
};

/// Takes stock of a fresh safe interpreter from Tcl's namespace tables, in the
/// order [info commands] and [namespace children] give them.  The namespaces
/// of the objects of TclOO's foundation are left out: their names change
/// from one interpreter to the next.
SandboxStock TakeStock(Tcl_Interp* child);

/// The commands of the child's namespaces (those TakeStock reads), counted
/// from Tcl's tables.
std::size_t CommandCount(Tcl_Interp* child);

/// The stock compiled in: taken at build time of a safe interpreter of the Tcl library
/// whose patch level it names.
struct BuiltStock {
  const char* patch_level;
  /// The four lists of names in SandboxStock's order, a name on each line,
  /// an empty line after each list.
  const char* names;
  std::size_t command_count;
};
extern const BuiltStock kBuiltStock;

/// The stock that a build compiles in, as C++ source defining kBuiltStock.
/// FATAL for a name that a line cannot hold.
std::string BuiltStockSource(const SandboxStock& stock, const std::string& patch_level);

/// The stock of a fresh safe interpreter: the one compiled in when the Tcl library
/// in use has its patch level and the child's namespaces hold as many
/// commands, else taken of the child now.
SandboxStock StockOf(Tcl_Interp* child);

}  // namespace wendle
