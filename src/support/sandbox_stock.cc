/*
 * Creates safe Tcl interpreters and lists the names one holds, either by walking its namespace
 * tables or by unpacking text compiled into the program. BuiltStockSource writes that text and
 * StockOf reads it back through Lines, so both must keep the same order of lists and the same line
 * format. TakeStock and CommandCount share one walk, so their counts cover the same namespaces and
 * can be compared.
 */
#include "support/sandbox_stock.h"

#include <cstring>
#include <string_view>

#include "support/failure.h"
#include "support/tcl.h"

namespace wendle {

namespace {

// Tcl's own tables of a namespace's commands and children, exported for
// extensions that walk namespaces (tclIntDecls.h).
extern "C" Tcl_HashTable* TclGetNamespaceCommandTable(Tcl_Namespace* ns);
extern "C" Tcl_HashTable* TclGetNamespaceChildTable(Tcl_Namespace* ns);

// Calls visit for each namespace of the child that a stock holds, the
// global one first, children in the order of Tcl's tables.
template <typename Visit>
void EachNamespace(Tcl_Interp* child, Visit visit) {
  std::vector<Tcl_Namespace*> todo = {Tcl_GetGlobalNamespace(child)};
  // Breadth first, by index and with the pointer copied: push_back below may move the vector's
  // storage, which would leave an iterator or reference dangling.
  for (size_t i = 0; i < todo.size(); ++i) {
    Tcl_Namespace* ns = todo[i];
    // Skipped before its children are queued, so the whole subtree is left out.
    if (std::strncmp(ns->fullName, "::oo::Obj", 9) == 0) continue;
    visit(ns);
    Tcl_HashTable* table = TclGetNamespaceChildTable(ns);
    Tcl_HashSearch search;
    for (Tcl_HashEntry* h = Tcl_FirstHashEntry(table, &search); h; h = Tcl_NextHashEntry(&search))
      todo.push_back(static_cast<Tcl_Namespace*>(Tcl_GetHashValue(h)));
  }
}

// The lines of the text from at up to the next empty one, which at passes.
Words Lines(std::string_view text, size_t& at) {
  Words out;
  // From "a\nb\n\nc\n\n" the first call gives a and b and leaves at on 5, the second gives c. A
  // last line without a newline is not returned.
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(at, end - at);
    // Moved on before the test for an empty line; otherwise the next call would start on that
    // separator and return nothing.
    at = end + 1;
    if (line.empty()) break;
    out.emplace_back(line);
  }
  return out;
}

}  // namespace

Tcl_Interp* NewSafeInterp() {
  tcl::InitLibrary();
  Tcl_Interp* interp = Tcl_CreateInterp();
  Tcl_SetVar2(interp, "tcl_interactive", nullptr, "0", TCL_GLOBAL_ONLY);
  if (Tcl_MakeSafe(interp) != TCL_OK) {
    // Taken before the interpreter that holds the error is deleted.
    Failure failure = tcl::FailureFrom(interp);
    Tcl_DeleteInterp(interp);
    throw failure;
  }
  return interp;
}

// Runs the child's own ::tcl::info and ::tcl::array commands, so it must come before any pruning
// that removes them.
SandboxStock TakeStock(Tcl_Interp* child) {
  SandboxStock stock;
  EachNamespace(child, [&](Tcl_Namespace* ns) {
    const bool global = std::strcmp(ns->fullName, "::") == 0;
    // The global namespace's full name is already "::"; adding the separator again would give
    // "::::set".
    const std::string prefix = global ? "::" : std::string(ns->fullName) + "::";
    Tcl_HashTable* table = TclGetNamespaceCommandTable(ns);
    stock.command_count += static_cast<size_t>(table->numEntries);
    Tcl_HashSearch search;
    for (Tcl_HashEntry* h = Tcl_FirstHashEntry(table, &search); h; h = Tcl_NextHashEntry(&search))
      stock.commands.push_back(prefix + static_cast<const char*>(Tcl_GetHashKey(table, h)));
    if (!global) Ladd(stock.namespace_vars, tcl::ListSplit(tcl::Invoke(child, {"::tcl::info::vars", prefix + "*"})));
  });
  stock.globals = tcl::ListSplit(tcl::Invoke(child, {"::tcl::info::globals"}));
  stock.platform_keys = tcl::ListSplit(tcl::Invoke(child, {"::tcl::array::names", "::tcl_platform"}));
  Tcl_ResetResult(child);
  return stock;
}

std::size_t CommandCount(Tcl_Interp* child) {
  size_t count = 0;
  EachNamespace(child, [&](Tcl_Namespace* ns) { count += static_cast<size_t>(TclGetNamespaceCommandTable(ns)->numEntries); });
  return count;
}

std::string BuiltStockSource(const SandboxStock& stock, const std::string& patch_level) {
  std::string names;
  for (const Words* list : {&stock.commands, &stock.namespace_vars, &stock.globals, &stock.platform_keys}) {
    for (const auto& name : *list) {
      // A newline would split the name, a NUL would end the compiled string early, and the last
      // pattern would close the raw literal. The explicit length 2 keeps the NUL in the searched
      // set.
      Require(!name.empty() && name.find_first_of(std::string_view("\n\0", 2)) == std::string::npos &&
                  name.find(")stock\"") == std::string::npos,
              "A name in a safe interpreter that the stock cannot hold: \"" + name + "\"");
      names += name + "\n";
    }
    // Written for an empty list too, so the lists after it keep their places.
    names += "\n";
  }
  return "// Made by mkstock: what a fresh safe child of Tcl " + patch_level +
         " holds.\n#include \"support/sandbox_stock.h\"\n\nnamespace wendle {\n\nconst BuiltStock kBuiltStock = {\"" +
         patch_level + "\", R\"stock(" + names + ")stock\", " + std::to_string(stock.command_count) +
         "};\n\n}  // namespace wendle\n";
}

SandboxStock StockOf(Tcl_Interp* child) {
  // The patch level is compared first, so the namespaces are walked only when it matches.
  if (tcl::LibraryPatchLevel() != kBuiltStock.patch_level || CommandCount(child) != kBuiltStock.command_count)
    return TakeStock(child);
  SandboxStock stock;
  const std::string_view names = kBuiltStock.names;
  size_t at = 0;
  for (Words* list : {&stock.commands, &stock.namespace_vars, &stock.globals, &stock.platform_keys})
    *list = Lines(names, at);
  stock.command_count = kBuiltStock.command_count;
  return stock;
}

}  // namespace wendle
