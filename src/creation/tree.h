// Project tree types: named recipes for creating a whole new project.
#pragma once

#include <map>
#include <string>

#include "project/project.h"
#include "support/context.h"
#include "support/util.h"

namespace wendle {

/// What a tree type works with: the run's context (its directory and output),
/// the project it creates and the Tcl shell whose version the new project
/// requires.
struct TreeDeps {
  Context& ctx;
  Project& project;
  TclShell shell;
};

/// Creates a tree from its arguments (the first is the project name).
using TreeOp = void (*)(const TreeDeps& deps, const Words& args);

struct TreeDef {
  std::string name;
  Words usage;  ///< the arguments' names; the first is always "project"
  int min = 1;
  int max = 1;  ///< kNoLimit for no limit
  TreeOp command = nullptr;
  std::string help;  ///< outdented at registration
};

class TreeRegistry {
 public:
  /// Registers a tree type; min >= 1 and a usage starting with "project" are
  /// preconditions.
  void Register(const std::string& name, const Words& usage, int min, int max, TreeOp command,
                const std::string& help);
  /// Registered names in registration order.
  const Words& Names() const { return names_; }
  /// The record of that name, or null.
  const TreeDef* Find(const std::string& name) const;
  /// Creates a tree: calls the type's command with args unchanged; an unknown
  /// name is FATAL "Unknown project tree: "<name>"".
  void Create(const TreeDeps& deps, const std::string& name, const Words& args) const;

 private:
  Words names_;
  std::map<std::string, TreeDef> records_;
};

/// The system's tree types: app.
const TreeRegistry& Trees();

/// The app tree: args are the project name and the application name.
void AppTree(const TreeDeps& deps, const Words& args);
/// The help text of the app tree type, as written.
extern const char* const kAppTreeHelp;

/// The Tcl version a new project requires: the tclsh's patch level (""
/// when unknown) when it is a version number the project file accepts, else
/// its major.minor, else the major.minor of the embedded Tcl.
std::string NewProjectTclVersion(const std::string& patchlevel);

}  // namespace wendle
