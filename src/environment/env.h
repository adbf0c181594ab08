// Where things are in the development environment: the appdata directory,
// helper programs and basekits, the repository client's directories and the
// versions of the Tcl shell and the client.  Lookups are cached for the run;
// the configuration must be initialised before the first one.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "support/context.h"
#include "environment/config.h"
#include "environment/version_cache.h"
#include "support/os.h"
#include "support/process.h"
#include "support/util.h"

namespace wendle {



class Env {
 public:
  /// The helper names known to PathTo, in the env tool's order.
  static const Words& Helpers();

  Env(Context& ctx, const Config& config, ProcessRunner& processes)
      : ctx_(ctx), config_(config), processes_(processes) {}

  /// The appdata directory (WENDLE_APP_DATA unchanged when set and not empty,
  /// else ~/.wendle normalised) joined with the components.  Creates nothing.
  std::string AppData(const Words& components = {}) const;
  /// The path of a helper program or basekit: the configured helper.<name>
  /// unchanged, else what a search finds; "" when not found, and then with
  /// require FATAL "Cannot locate the "<helper>" program.".
  std::string PathTo(const std::string& helper, bool require = false);
  /// The normalised path of the client's "indexcache" directory ("" on
  /// Windows); the default repository is the client's (Teacup::Repository).
  std::string PathOf(const std::string& dir);
  /// The version of "tclsh" (its patch level) or "teacup"; "" when it cannot
  /// be learned, and for any other tool; a program that did not answer
  /// within QueryLimit is not asked again in the run.  An answer is
  /// remembered in the appdata directory for the program's real path, size,
  /// modification time and inode, so an unchanged program is asked once.
  std::string VersionOf(const std::string& tool);
  /// Whether the version of the tool satisfies the requirement by Tcl's
  /// [package vsatisfies], failing as it fails.  An answer is remembered
  /// beside the tool's version, for the program as it is, that version, the
  /// requirement and the patch level of our Tcl, so that a run whose shell
  /// and requirement are as before needs no interpreter for it.
  bool VSatisfies(const std::string& tool, const std::string& version, const std::string& requirement);
  /// Starts the version query of "tclsh" or "teacup" in the background, so
  /// that a later VersionOf finds it running or done; the result is the same.
  void PrefetchVersion(const std::string& tool);
  /// How long a helper may take to answer a question (its version, the
  /// client's default repository) before it is killed as hung: 60 s, or the
  /// seconds that WENDLE_QUERY_TIMEOUT gives.
  std::chrono::milliseconds QueryLimit() const;
  /// Forgets every cached lookup; versions are asked of the programs again
  /// (not taken from the appdata directory) for the rest of the run.
  void Reset();
  /// A path as the user wrote it made absolute: "~" is the home directory,
  /// a relative path is taken from the run's directory.
  std::string Absolute(const std::string& path) const;

  /// The flavor whose names and places are searched (the running system's
  /// unless a test chose another).
  os::Flavor flavor = os::CurrentFlavor();

 private:
  std::string Search(const std::string& helper);
  std::string NextToTclsh(const std::string& name);
  std::string GetBaseKit(const std::string& tcltk);
  std::unique_ptr<Running> StartQuery(const std::string& tool);
  VersionCache& Versions();
  std::optional<ProgramStamp> Stamp(const std::string& tool);
  /// True when the version is known for the run, or was remembered for the
  /// program as it is now (then it is known for the run from here on).
  bool Remembered(const std::string& tool);

  Context& ctx_;
  const Config& config_;
  ProcessRunner& processes_;
  std::map<std::string, std::string> pathto_;
  std::map<std::string, std::string> pathof_;
  std::map<std::string, std::string> versionof_;
  /// Version queries started ahead of need, collected by VersionOf.
  std::map<std::string, std::unique_ptr<Running>> pending_;
  std::unique_ptr<VersionCache> versions_;
  /// Tools whose version query ran past its time limit in this run.
  std::set<std::string> hung_;
  bool ask_again_ = false;
};

}  // namespace wendle
