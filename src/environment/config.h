// The user configuration: which helper programs and basekits to use.  A
// parameter set of string parameters stored in wendle.config in the appdata
// directory.
#pragma once

#include <memory>
#include <string>

#include "support/context.h"
#include "support/filelock.h"
#include "support/parmset.h"

namespace wendle {



/// The appdata directory (WENDLE_APP_DATA unchanged when set and not empty,
/// else ~/.wendle normalised) joined with the components.  Creates nothing.
std::string AppData(const Context& ctx, const Words& components = {});

class Config {
 public:
  explicit Config(Context& ctx);
  ~Config();

  /// Creates the set and defines the parameters, then loads the file from the
  /// appdata directory in forgiving mode when a regular file is there.  A file
  /// that is not a valid parameter file, or cannot be read or examined (but
  /// for a directory on the way that we may not search), is FATAL: "Error in
  /// the configuration file "<path>", line <n>: <message>" (without the line
  /// where none is known).
  void Init();
  /// Takes the lock that serialises changes of the file between runs (a lock
  /// file beside it), waiting with a notice after a second; null when the
  /// directory is missing, as the file then cannot be saved anyway.
  std::unique_ptr<FileLock> Lock();
  /// Loads the file afresh (as Init does, all defaults when there is none),
  /// so that a change made under the lock starts from what is saved now.
  void Reload();
  /// Saves the set to the file that Init chose; the directory is not created.
  void Save();
  /// Discards the set so that Init can run again.
  void Cleanup();
  /// The configuration file's path (set by Init).
  const std::string& File() const { return file_; }

  /// The parameter set; Init must have run.
  ParmSet& parms();
  const ParmSet& parms() const;

  Words Names(const std::string& pattern = "*") const { return parms().Names(pattern); }
  bool Exists(const std::string& name) const { return parms().Exists(name); }
  const std::string& GetDefault(const std::string& name) const { return parms().GetDefault(name); }
  std::string List(const std::string& pattern = "*") const { return parms().List(pattern); }
  void Clear() { parms().Clear(); }
  void Set(const std::string& name, const std::string& value) { parms().Set(name, value); }
  /// The value of a parameter; "" when not configured (also before Init).
  std::string Get(const std::string& name) const;

 private:
  // The file's path, a relative one taken from the run's directory.
  std::string Resolved() const;
  /// Whether the file is to be loaded: a regular file, or one that cannot be
  /// examined for a reason other than a directory we may not search.
  bool Present() const;
  void Load();

  Context& ctx_;
  std::string file_;
  std::unique_ptr<ParmSet> parms_;
};

}  // namespace wendle
