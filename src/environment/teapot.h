// The local package repository: whether the repository client's default
// repository is usable (writable, and linked both ways to the Tcl shell), and
// the script that makes the system's own repository the default.
#pragma once

#include <string>

#include "support/context.h"
#include "environment/env.h"
#include "environment/teacup.h"
#include "support/os.h"
#include "support/util.h"

namespace wendle {



class Teapot {
 public:
  /// The two directions of a link between repository and shell.
  enum class Link {
    kTeapot2Shell,  ///< the default repository knows the Tcl shell
    kShell2Teapot,  ///< the Tcl shell knows the default repository
  };

  Teapot(Context& ctx, Env& env, Teacup& teacup) : ctx_(ctx), env_(env), teacup_(teacup) {}

  /// The normalised path of the system's own repository (appdata/teapot).
  std::string WendlePath();
  /// True when the default repository exists (as anything).
  bool Exists();
  /// True when the default repository exists and the user may write to it.
  bool Writable();
  /// True when the client's link information shows that direction; needs
  /// the client and the Tcl shell (FATAL when either cannot be found).
  bool IsLinked(Link direction);
  /// Writable, then linked both ways, stopping at the first that fails.
  bool Ok();

  /// The paths on the lines of the client's link information that read
  /// label, white space and a path (the rest of the line), in order.
  static Words LinkedPaths(const std::string& info, const std::string& label);

  /// The text of the fix script for a flavor: the client's commands that
  /// make <wendlepath> the default repository and link it to <tclsh>, and on
  /// the bash flavors the chown lines for <user>.  Values that the shell (or
  /// cmd.exe) would split or interpret are quoted.
  static std::string FixScript(os::Flavor flavor, const std::string& teacup, const std::string& wendlepath,
                               const std::string& tclsh, const std::string& indexcache,
                               const std::string& user);

 private:
  Context& ctx_;
  Env& env_;
  Teacup& teacup_;
};

}  // namespace wendle
