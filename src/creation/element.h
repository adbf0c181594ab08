// Project elements: named sets of files generated into a project tree, and
// the registry through which they are invoked.
#pragma once

#include <map>
#include <string>

#include "project/project.h"
#include "support/util.h"

namespace wendle {


/// Produces an element's files from its arguments.
using ElementOp = void (*)(const Project& project, const Words& args);

struct ElementDef {
  std::string name;
  bool is_public = false;
  std::string usage;  ///< public only: the arguments, in tool-usage style
  int min = 0;        ///< public only; descriptive, not checked on invocation
  int max = 0;        ///< public only; kNoLimit for no limit
  ElementOp command = nullptr;
};

class ElementRegistry {
 public:
  /// Registers (or replaces) a private element.
  void Private(const std::string& name, ElementOp command);
  /// Registers (or replaces) a public element.
  void Public(const std::string& name, const std::string& usage, int min, int max, ElementOp command);
  const Words& PublicNames() const { return public_; }
  const Words& PrivateNames() const { return private_; }
  /// The record of that name, or null.
  const ElementDef* Find(const std::string& name) const;
  /// Calls the element's command with args unchanged; an unknown name is
  /// FATAL "Unknown project element: "<name>"".
  void Invoke(const Project& project, const std::string& name, const Words& args) const;

 private:
  Words public_, private_;
  std::map<std::string, ElementDef> records_;
};

/// The system's elements: app and package (public), wendleinfo (private).
const ElementRegistry& Elements();

/// Elements().Invoke(project, name, args).
void InvokeElement(const Project& project, const std::string& name, const Words& args);

/// The app element: loader script, man page and the app_<appname> package.
void AppElement(const Project& project, const Words& args);
/// The package element: args are the package name and an optional main flag
/// (a Tcl boolean, default false).
void PackageElement(const Project& project, const Words& args);

}  // namespace wendle
