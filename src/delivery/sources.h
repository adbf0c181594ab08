// What a project's Tcl sources say about packages, read as text: the literal
// "package require", "package provide" and "package ifneeded" commands.
// Nothing is evaluated.
#pragma once

#include <string>
#include <vector>

namespace wendle::sources {

struct PackageCommand {
  std::string sub;        ///< "require", "provide" or "ifneeded"
  std::string name;       ///< the package name, as written
  int line = 0;           ///< 1-based line of the command
  bool optional = false;  ///< the command is the script of a catch
  std::string version;    ///< the word after the name where it is a literal version, else ""
};

/// The package commands of a Tcl source whose package name is a literal word
/// (letters, digits and "_", ":", ".", "-"), in order.  A command is seen at
/// the start of a line, after ";", "[" or "{", and not in a comment line;
/// "package require -exact <name>" is read as <name>.
std::vector<PackageCommand> PackageCommands(const std::string& text);

}  // namespace wendle::sources
