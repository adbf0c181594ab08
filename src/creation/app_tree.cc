// The "app" tree type: the skeleton of a Tcl application project.
#include <tcl.h>

#include <cerrno>
#include <filesystem>

#include "creation/element.h"
#include "creation/tree.h"
#include "project/version.h"
#include "project/wendleinfo.h"
#include "support/disk.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/temps.h"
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

// Removes the trees of the given name that killed runs left in dir under
// their temporary names; a link named like one is not followed.
void RemoveStaleTrees(Disk& disk, const std::string& dir, const std::string& name) {
  std::string mine = TempName(name);
  std::string prefix = mine.substr(0, mine.rfind(".tmp") + 4);
  std::vector<std::string> names;
  disk.List(dir, names);  // what cannot be listed is left for a later run
  for (const auto& entry : names) {
    if (entry.compare(0, prefix.size(), prefix) != 0 || !IsStaleTemp(entry)) continue;
    std::string path = (fs::path(dir) / entry).string();
    FileInfo info;
    if (disk.Stat(path, false, info) == 0 && info.kind == FileInfo::kDirectory) RemoveTree(disk, path);
  }
}

// The text with each path below the directory made named below root instead.
std::string InTree(std::string text, const std::string& made, const std::string& root) {
  const std::string from = made + "/", to = root + "/";
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Writes the files of the tree whose root the project has.
void Fill(const TreeDeps& deps, const std::string& project, const std::string& appname) {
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
  // The tree is made under a temporary name beside its own and renamed into
  // place whole, so that a run stopped half-way leaves no half tree in the
  // way of the next: a failure or a SIGINT or SIGTERM removes it, and the
  // next run here removes one that a killed run left.
  Disk& disk = *deps.ctx.disk;
  RemoveStaleTrees(disk, deps.ctx.cwd, project);
  const std::string made = (fs::path(deps.ctx.cwd) / TempName(project)).string();
  LiveTemp live(made, true);
  try {
    deps.project.NewRoot(made);
    Fill(deps, project, appname);
  } catch (const Failure& f) {
    // A file that could not be written is named where it was to be, as the
    // project names its files (normalized) or as given.
    auto named = [&](const std::string& text) {
      return InTree(InTree(text, deps.ctx.Normalize(made), deps.ctx.Normalize(root)), made, root);
    };
    Failure moved(f.code(), named(f.message()), named(f.trace()), f.line());
    RemoveTree(disk, made);
    throw moved;
  } catch (...) {
    RemoveTree(disk, made);
    throw;
  }
  if (int err = disk.Rename(made, root)) {
    RemoveTree(disk, made);
    // Made by another run meanwhile.
    if (err == EEXIST || err == ENOTEMPTY) Fatal("A directory called \"" + project + "\" already exists here.");
    RaisePosix(err, "error renaming \"" + made + "\" to \"" + root + "\": ");
  }
  live.Forget();
  deps.project.MovedRoot(root);
}

}  // namespace wendle
