// The "app" tree type: the skeleton of a Tcl application project.
#include <tcl.h>

#include <filesystem>

#include "creation/element.h"
#include "creation/tree.h"
#include "project/version.h"
#include "project/wendleinfo.h"
#include "support/failure.h"
#include "support/template.h"
#include "support/templates.h"

namespace fs = std::filesystem;

namespace wendle {

const char* const kAppTreeHelp = R"(
    The "app" tree type creates a project tree skeleton for a Tcl
    application given a project name and an application name.

    The project name is used as the directory name for the root of the 
    project tree.  The application name is used as the name of the
    application loader file and the application package,

       <project>/bin/<appname>.tcl
       <project>/lib/app_<appname>/...
       <project>/test/app_<appname>/...
)";

namespace {

std::string Template(const char* name) { return std::string(TemplateText(name)); }

bool ValidVersion(const std::string& v) {
  try {
    version::Validate(v);
    return true;
  } catch (const Failure&) {
    return false;
  }
}

// Checks a name the way the project file will, before anything is written:
// a name that could become a path outside the new tree never reaches the disk.
void CheckName(const std::string& input, const std::string& value) {
  try {
    Prepare(input, value).Required().File();
  } catch (const Failure& f) {
    if (f.code() != "INVALID") throw;
    Fatal("Error in project.wendle: " + f.message());
  }
}

}  // namespace

std::string NewProjectTclVersion(const std::string& patchlevel) {
  // Patch levels such as 8.6.13 have a multi-digit component, which the
  // project file's version rules reject; their major.minor is kept then.
  if (!patchlevel.empty()) {
    if (ValidVersion(patchlevel)) return patchlevel;
    if (ValidVersion(Verxy(patchlevel))) return Verxy(patchlevel);
  }
  int major = 0, minor = 0;
  Tcl_GetVersion(&major, &minor, nullptr, nullptr);
  return std::to_string(major) + "." + std::to_string(minor);
}

void AppTree(const TreeDeps& deps, const Words& args) {
  Precond(args.size() == 2, "app tree: expected project appname");
  const std::string& project = args[0];
  const std::string& appname = args[1];
  CheckName("project", project);
  CheckName("name", appname);

  // Joined as a path, so a working directory of "/" gives "/p", not "//p".
  std::string root = (fs::path(deps.ctx.cwd) / project).string();
  deps.ctx.out << "Creating an \"app\" tree at " << root << "/...\n";
  deps.project.NewRoot(root);

  GenTree(deps.project, {{"project.wendle", MapSubst(Template("projectWendle.wendle"),
                                                    {{"project", project},
                                                     {"appname", appname},
                                                     {"tclversion", NewProjectTclVersion(deps.shell.version())}})}});
  deps.project.LoadInfo();

  SubstTable vars = {{"project", deps.project.Name()}};
  GenTree(deps.project, {{"README.md", MapSubst(Template("projectREADME.md"), vars)},
                        {"docs/index.wendledoc", MapSubst(Template("projectDocsIndex.wendledoc"), vars)}});
  InvokeElement(deps.project, "wendleinfo", {});
  InvokeElement(deps.project, "app", {appname});
}

}  // namespace wendle
