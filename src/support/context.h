// What every module of one run shares: where output goes, whether it is
// verbose, the working directory, the environment and the host interpreter.
// A module takes this and the other modules it needs; the composition root
// (tools/run.h) owns one of each.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "support/disk.h"
#include "support/process.h"
#include "support/tcl.h"

namespace wendle {

struct Context {
  /// A context that prints to out, starts in cwd and sees the given environment.
  Context(std::ostream& out, std::string cwd, Environ environ);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  std::ostream& out;
  bool verbose = false;
  /// The working directory; relative paths are taken from here.
  std::string cwd;
  /// The environment of this process and of its children.
  Environ environ;
  tcl::Host tcl;
  /// Where every module reads, lists and writes files: the system's disk,
  /// or an in-memory one in a test.
  Disk* disk = &RealDisk();

  /// Prints text and a newline when -verbose was given.
  void Vputs(const std::string& text);
  /// An environment variable's value; "" when unset.
  std::string GetEnv(const std::string& name) const;
  /// The run's HOME; nullopt where its environment has none.
  std::optional<std::string> Home() const;
  /// Tcl's [file normalize] of path on the run's disk, "~" being the run's
  /// HOME; a relative path is taken from base, or from the disk's current
  /// directory when base is empty (support/normalize.h).
  std::string Normalize(const std::string& path, const std::string& base = "") const;
};

}  // namespace wendle
