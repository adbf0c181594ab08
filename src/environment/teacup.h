// The proxy for the repository client: the only code that runs it.  Each
// operation builds one of the client's command lines (run without a shell)
// and turns its output into paths, records or flags.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/context.h"
#include "environment/env.h"
#include "support/dictable.h"
#include "support/process.h"
#include "support/util.h"

namespace wendle {



class Teacup {
 public:
  /// Clients with a lower build number are known to cause problems.
  static constexpr long kGoodBuild = 298288;

  Teacup(Context& ctx, Env& env, ProcessRunner& processes) : ctx_(ctx), env_(env), processes_(processes) {}

  /// Runs "<teacup> <sub> <args...>" and returns its stdout less one final
  /// newline.  No client is FATAL "Cannot locate the "teacup" program.";
  /// a start failure, a non-zero exit or any stderr output raises a failure
  /// carrying what the client wrote (or Tcl's note on the abnormal exit).
  std::string Call(const std::string& sub, const Words& args = {});

  /// Warns when the client's build number is below kGoodBuild; no client, no check.
  void CheckBuild();
  /// "create <teapot>", after creating the directory that will hold it.
  std::string Create(const std::string& teapot);
  /// "default": the client's default repository, normalised.
  std::string Default();
  /// "default <teapot>": makes it the default; returns it normalised.
  std::string Default(const std::string& teapot);
  /// Fetches a basekit into the appdata basekits directory.
  std::string GetKit(const std::string& name, const std::string& version, const std::string& platform);
  /// "install <pkg> <ver>", ver a requirement "min", "min-" or "min-max".
  std::string Install(const std::string& pkg, const std::string& ver);
  /// "install <pkgfile>".
  std::string InstallFile(const std::string& pkgfile);
  /// True when the default repository holds <pkg> in a version satisfying ver.
  bool Installed(const std::string& pkg, const std::string& ver);
  /// "link <args...>".
  std::string Link(const Words& args);
  /// "list --as csv <args...>" as records keyed by the header's column names.
  Table List(const Words& args);
  /// Removes every version of pkg, or each installed version satisfying ver;
  /// the client's output is shown.
  void Remove(const std::string& pkg, const std::string& ver = "");
  /// The normalised path of the client's default repository, asked of the
  /// client once a run (again while the answer is empty).  The answer is
  /// remembered in the appdata directory for the client as it is (its
  /// path, size, modification time and inode), its state directory
  /// (TEACUP_HOME, else ~/.teapot: every entry's size, time and inode) and
  /// the variables that choose it, so the client is asked again when any of
  /// them changes.
  std::string Repository();
  /// Starts asking the client for its default repository in the background,
  /// so that Repository finds the answer running or done.  False, starting
  /// nothing, when no client is found (Repository then says so); true when
  /// the answer is on its way or known.
  bool PrefetchRepository();
  /// Forgets the default repository, so that Repository asks the client again.
  void Reset() {
    repository_.clear();
    pending_.reset();
    ask_again_ = true;
  }
  /// The default repository, then the repositories linked to the Tcl shell.
  Words Repos();

  /// Parses the client's CSV listing (exposed for the fuzzer and tests).
  static Table ParseListing(const std::string& csv);

 private:
  // Runs the client; with shown set its stdout goes to our output as it comes.
  std::string Execute(const Words& words, bool shown);
  // The client's command line; questions that must answer promptly get the
  // time limit of helper queries.
  ProcessSpec SpecFor(const Words& words, bool shown);
  // The client's stdout less one final newline, or the failure of its run.
  std::string Finish(const ProcessResult& r, bool shown);
  Table Matching(const std::string& pkg, const std::string& ver);
  /// What the client's default answer depends on, as one line; nullopt when
  /// some of it cannot be vouched for (then it is not remembered).
  std::optional<std::string> DefaultKey();
  std::string CacheFile() const;
  /// True, with repository_ set, when the answer is remembered for the key
  /// of now.
  bool Remembered();
  /// Remembers the client's answer when the key it was asked under still
  /// holds.
  void Remember(const std::string& answer);

  Context& ctx_;
  Env& env_;
  ProcessRunner& processes_;
  std::string repository_;
  /// "default", started ahead of need by PrefetchRepository.
  std::unique_ptr<Running> pending_;
  /// The key under which the client is being asked.
  std::optional<std::string> asked_key_;
  bool ask_again_ = false;
};

}  // namespace wendle
