// The info tool.
#include "tools/run.h"
#include "tools/tool.h"
#include "support/dictable.h"

namespace wendle {

namespace {

// Prints straight from the loaded project and changes nothing. Applications, libraries and
// distribution sets are left out, heading included, when the project has none.
void Execute(Run& run, const Words& args) {
  const Project& p = run.project;
  std::ostream& out = run.out;
  out << p.Header() << "\n\n";
  out << "Project Tree:\n    " << p.Root() << "\n\n";

  FormatOptions table_options;
  table_options.leader = "    ";
  table_options.sep = "  ";
  if (p.GotApp()) {
    Table apps;
    for (const auto& app : p.AppNames())
      apps.push_back({{"Name", app}, {"Mode", p.AppGui(app) ? "GUI" : "Console"}, {"ExeType", p.AppExeType(app)}});
    // The headers are turned on in a copy, because table_options is used again below for the
    // required packages, which are shown without headers.
    FormatOptions o = table_options;
    o.show_headers = true;
    out << "Applications:\n";
    PutsTable(out, apps, o);
    out << "\n";
  }
  if (!p.ProvideNames().empty()) {
    out << "Provided Libraries:\n";
    // Section (n) is the man page section for Tcl packages, so a library foo is listed as foo(n).
    for (const auto& lib : p.ProvideNames()) out << "    " << lib << "(n)\n";
    out << "\n";
  }
  Table reqs;
  // A package that isn't local still gets an empty "local" cell, so that each row has the same
  // three columns.
  for (const auto& pkg : p.RequireNames(true))
    reqs.push_back({{"name", pkg}, {"version", p.RequireVersion(pkg)}, {"local", p.RequireLocal(pkg) ? " (local)" : ""}});
  // Unlike the other sections, this heading is printed even when no package is required.
  out << "Required Packages:\n";
  PutsTable(out, reqs, table_options);
  out << "\n";
  if (!p.DistNames().empty()) {
    out << "Distribution Sets:\n";
    for (const auto& d : p.DistNames()) out << "    " << d << "\n";
  }
}

}  // namespace

extern const ToolDef kInfoTool = {
    "info",
    "Displays the project metadata to the console.",
    0,
    0,
    "",
    true,
    R"(
    The "wendle info" tool displays the project's metadata to the console 
    in human-readable form.
)",
    &Execute,
};

}  // namespace wendle
