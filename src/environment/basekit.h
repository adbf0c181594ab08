// Basekits: single-file Tcl interpreters that prefix standalone executables.
// Those for other platforms are kept in the appdata directory's basekits
// cache and fetched from the public repository through the client.
#pragma once

#include <string>

#include "support/context.h"
#include "environment/env.h"
#include "environment/teacup.h"
#include "support/dictable.h"
#include "support/util.h"

namespace wendle {



/// The host name of the public package repository, as the help texts show it.
inline constexpr const char* kRepositoryHost = "repository.example.org";

class Basekit {
 public:
  Basekit(Context& ctx, Env& env, Teacup& teacup) : ctx_(ctx), env_(env), teacup_(teacup) {}

  /// The parts of a cached basekit's file name; empty fields when it does not
  /// follow the rule application-<name>-<version>-<platform>[.exe].
  struct Parsed {
    bool ok = false;
    std::string name, tcltk, version, platform;
  };
  Parsed ParseName(const std::string& file_name);

  /// The records (name, version, platform, tcltk, threaded, appname, source)
  /// of the basekits for the Tcl version ver (first two fields count), from
  /// the cache, the public repository or both as options "-source
  /// local|web|all" say (default all; any other value gives no records).  An
  /// unknown option is INVALID "Unknown option: "<option>"".  Cache files
  /// whose names do not parse draw a warning and are skipped.
  Table GetTable(const std::string& ver, Words options = {});

  /// Makes sure the basekit of a record is in the cache (fetching a "web"
  /// one) and returns the full path of its file.  A failed fetch is FATAL
  /// "Could not retrieve basekit:\n=> <message>"; no file there afterwards is
  /// FATAL "Basekit is not available.".
  std::string Get(const Row& kdict);

  /// The cache directory (not created).
  std::string CacheDir() const;

 private:
  Table CachedRecords(const std::string& ver);
  Table RepositoryRecords(const std::string& ver);

  Context& ctx_;
  Env& env_;
  Teacup& teacup_;
};

}  // namespace wendle
