/*
 * Checks PackageCommands on short Tcl texts, covering the commands it must find and the
 * look-alikes it must pass over. Show turns each result into one string, so kind, name, line,
 * order and the catch flag are compared together.
 */
#include "delivery/sources.h"

#include <gtest/gtest.h>

namespace wendle::sources {
namespace {

// One line for each command, such as "require tls @1 optional"; no commands give an empty string.
std::string Show(const std::vector<PackageCommand>& found) {
  std::string text;
  for (const auto& c : found)
    text += c.sub + " " + c.name + " @" + std::to_string(c.line) + (c.optional ? " optional" : "") + "\n";
  return text;
}

TEST(Sources, LiteralPackageCommandsOnly) {
  struct Case {
    std::string text, found;
  };
  std::vector<Case> cases = {
      {"package require foo", "require foo @1\n"},
      {"  package   require\tfoo 1.2\n", "require foo @1\n"},
      {"package require -exact textutil::expander 1.3", "require textutil::expander @1\n"},
      {"package provide mylib 1.0\npackage ifneeded mylib 1.0 {source x}\n",
       "provide mylib @1\nifneeded mylib @2\n"},
      {"set a 1; package require b; puts [package require c]\n", "require b @1\nrequire c @1\n"},
      {"namespace eval x {package require d}\n", "require d @1\n"},
      {"if {[catch {package require tls} msg]} {}\ncatch [package require e]\n",
       "require tls @1 optional\nrequire e @2 optional\n"},
      {"mycatch {package require f}\n", "require f @1\n"},
      // Not literal, not a command, or not a package command.
      {"package require $name\npackage require [pick]\npackage require \"q\"\npackage require {b}\n", ""},
      {"# package require commented\n  #package require also\n", ""},
      {"puts package require g\nmypackage require h\npackage_require i\n", ""},
      {"package require\npackage\npackage names\npackage require -exact\n", ""},
      {"\n\r\n\tpackage require j]\n", "require j @3\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(PackageCommands(c.text)), c.found) << c.text;
}

}  // namespace
}  // namespace wendle::sources
