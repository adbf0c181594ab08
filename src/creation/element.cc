/*
 * Keeps a registry of named project elements and generates the files of the app and package
 * elements from text templates. InvokeElement looks a name up in the registry, which is built on
 * first use, and hands the project and the words to the function recorded there. AppElement writes
 * the loader script and manual page, then calls PackageElement directly to add the package that
 * goes with them. Both fill in templates with MapSubst and leave the writing to GenTree.
 */
#include "creation/element.h"

#include <tcl.h>

#include <algorithm>

#include "project/wendleinfo.h"
#include "support/failure.h"
#include "support/os.h"
#include "support/template.h"
#include "support/templates.h"

namespace wendle {

// Registering a name again replaces its record. The zero counts and empty usage are placeholders,
// as Invoke reads neither.
void ElementRegistry::Private(const std::string& name, ElementOp command) {
  Precond(name != "public" && name != "private", "reserved element name: " + name);
  Ladd(private_, {name});
  records_[name] = ElementDef{name, false, "", 0, 0, command};
}

void ElementRegistry::Public(const std::string& name, const std::string& usage, int min, int max,
                             ElementOp command) {
  Precond(name != "public" && name != "private", "reserved element name: " + name);
  Ladd(public_, {name});
  records_[name] = ElementDef{name, true, usage, min, max, command};
}

// Returns null for an unknown name. The pointer is into records_, so it must not outlive the
// registry.
const ElementDef* ElementRegistry::Find(const std::string& name) const {
  auto it = records_.find(name);
  return it == records_.end() ? nullptr : &it->second;
}

// The recorded min and max are not applied here: AppElement and PackageElement check their own
// word counts.
void ElementRegistry::Invoke(const Project& project, const std::string& name, const Words& args) const {
  const ElementDef* def = Find(name);
  if (!def) Fatal("Unknown project element: \"" + name + "\"");
  def->command(project, args);
}

const ElementRegistry& Elements() {
  static const ElementRegistry registry = [] {
    ElementRegistry r;
    // The one-word limit describes the public form; PackageElement also takes a second word, which
    // AppElement passes.
    r.Public("app", "appname", 1, 1, &AppElement);
    r.Public("package", "package", 1, 1, &PackageElement);
    r.Private("wendleinfo", &WendleInfoElement);
    return r;
  }();
  return registry;
}

void InvokeElement(const Project& project, const std::string& name, const Words& args) {
  Elements().Invoke(project, name, args);
}

namespace {

std::string Template(const char* name) { return std::string(TemplateText(name)); }

// The values every package template computes from the project.
SubstTable PackageVars(const Project& project, const std::string& package) {
  return {{"package", package},
          {"project", project.Name()},
          {"description", project.Description()}};
}

}  // namespace

void AppElement(const Project& project, const Words& args) {
  Precond(args.size() == 1, "app element: expected appname");
  const std::string& appname = args[0];
  // Fetched before GenTree runs, so a failure here leaves none of the app's files written.
  const std::string tclversion = project.RequireVersion("Tcl");

  std::string loader = MapSubst(Template("appLoader.tcl"), {{"appname", appname},
                                                            {"project", project.Name()},
                                                            {"description", project.Description()},
                                                            {"pkgname", "app_" + appname},
                                                            {"tclversion", tclversion}});
  std::string manpage =
      MapSubst(Template("appManPage.manpage"), {{"appname", appname}, {"project", project.Name()}});
  GenTree(project, {{"bin/" + appname + ".tcl", loader}, {"docs/man1/" + appname + ".manpage", manpage}});
  // Has to follow GenTree, which creates the file whose mode is changed.
  os::SetExecutable(project.Root({"bin", appname + ".tcl"}), project.Scope().disk());

  // The package name must match the loader's pkgname: appname "foo" gives "app_foo" in both. The
  // "1" asks for a main.tcl.
  PackageElement(project, {"app_" + appname, "1"});
}

namespace {

// The loader reads the package's library variable as $::<package>::library.
// A package name with a character that ends a Tcl variable name ("-" or ".",
// which file names allow) needs the braced form to read the whole name.
std::string BraceLibraryVariable(std::string text, const std::string& package) {
  // Explicit ASCII ranges keep the answer independent of the locale.
  bool bare = std::all_of(package.begin(), package.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (bare) return text;
  // For package "my-app", $::my-app::library would be read as the variable ::my followed by text,
  // so it becomes ${::my-app::library}. Only the first occurrence is replaced, and text without
  // one is returned unchanged.
  const std::string plain = "$::" + package + "::library";
  size_t at = text.find(plain);
  if (at != std::string::npos) text.replace(at, plain.size(), "${::" + package + "::library}");
  return text;
}

}  // namespace

void PackageElement(const Project& project, const Words& args) {
  Precond(args.size() == 1 || args.size() == 2, "package element: expected package ?main?");
  const std::string& package = args[0];
  // Stays 0 when the flag is omitted. The null interpreter means Tcl records no error message, so
  // Precond supplies one.
  int main_flag = 0;
  if (args.size() == 2 && Tcl_GetBoolean(nullptr, args[1].c_str(), &main_flag) != TCL_OK)
    Precond(false, "package element: main flag is not a boolean: " + args[1]);
  // Reduces any Tcl boolean spelling to one digit for the template: "yes" becomes "1".
  const std::string flag = main_flag ? "1" : "0";

  SubstTable index_vars = {{"package", package},
                           {"project", project.Name()},
                           {"description", project.Description()},
                           {"version", project.Version()}};
  // The module value must name the file written at the end: "main" for main.tcl, otherwise the
  // package's own name.
  SubstTable modules_vars = {{"package", package},
                             {"main", flag},
                             {"project", project.Name()},
                             {"description", project.Description()},
                             {"version", project.Version()},
                             {"module", main_flag ? "main" : package}};
  SubstTable vars = PackageVars(project, package);

  // The braces are applied after MapSubst because the search is for the variable with the real
  // package name already in it.
  GenTree(project, {
                       {"lib/" + package + "/pkgIndex.tcl", MapSubst(Template("pkgIndex.tcl"), index_vars)},
                       {"lib/" + package + "/pkgModules.tcl", BraceLibraryVariable(MapSubst(Template("pkgModules.tcl"), modules_vars), package)},
                       {"test/" + package + "/all_tests.test", MapSubst(Template("allTests.test"), vars)},
                       {"test/" + package + "/" + package + ".test", MapSubst(Template("testFile.test"), vars)},
                   });
  if (main_flag) {
    GenTree(project, {{"lib/" + package + "/main.tcl", MapSubst(Template("mainFile.tcl"), vars)}});
  } else {
    GenTree(project, {{"lib/" + package + "/" + package + ".tcl", MapSubst(Template("pkgFile.tcl"), vars)}});
  }
}

}  // namespace wendle
