// The temporary files and directories of the writers: how they are named,
// how a later run knows a stale one, and the process-wide registry of those
// alive now, which a SIGINT or SIGTERM removes before the process ends.
#pragma once

#include <string>

namespace wendle {

/// The temporary name beside a file or directory called name:
/// ".<up to 32 bytes of name>.tmp<pid>" (cut at a character boundary, so the
/// longest name the file system allows still has room for it).
std::string TempName(const std::string& name);

/// True for a name of the form TempName gives: ".<prefix>.tmp<digits>".
bool IsTempName(const std::string& name);

/// True for a temporary name whose process is no longer alive (a killed run
/// left it), a zombie included; false for this process's own and for those
/// of live processes.
bool IsStaleTemp(const std::string& name);

/// A registration of a temporary path while it exists: from just before it
/// is created until it is renamed into place or removed.  A SIGINT or SIGTERM
/// in between removes it (a directory with everything in it) and ends the
/// process with status 130 or 143.  Dropping the registration forgets the
/// path without touching it.  Safe to use from several threads; the first
/// registration installs the signal handlers.  Paths longer than PATH_MAX,
/// or more than 256 at once, are not covered: the next run's sweep removes
/// those.
class LiveTemp {
 public:
  LiveTemp() = default;
  /// Registers path (best absolute: the handler runs in whatever directory
  /// the process is in); directory tells how it is removed.
  explicit LiveTemp(const std::string& path, bool directory = false);
  ~LiveTemp() { Forget(); }
  LiveTemp(LiveTemp&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  LiveTemp& operator=(LiveTemp&& other) noexcept;
  LiveTemp(const LiveTemp&) = delete;
  LiveTemp& operator=(const LiveTemp&) = delete;

  /// Forgets the path: it was renamed into place or removed.
  void Forget();

 private:
  int slot_ = -1;
};

/// Makes this process the subreaper of its descendants: one whose parent
/// ends before it comes back to us rather than going to init, so that a
/// signal passed on (LiveChild) still reaches it.  For a program's entry
/// point, before its first child: those that end stay zombies until it
/// ends or a signal ends it.
void AdoptOrphans();

/// A registration of a child that this process waits on, while it runs.  A
/// SIGINT or SIGTERM is passed on to every registered child that has not had
/// it already (one from the terminal reaches the children in our process
/// group by itself), and to every process they started, at any depth, in
/// our group or not (those that AdoptOrphans brings back to us too); the
/// process waits for all of them to end before it
/// removes its temporaries and ends, so that each child removes its own and
/// none outlives the run.  One that does not end within a few seconds is
/// killed, except a child in the foreground and what it started, which
/// share our terminal and are left to end in their own time, as a shell
/// leaves them.  When a child with a process group of its own ends, what is
/// left of its group is killed.  At most 64 children at once are covered,
/// and 1024 processes below them.
class LiveChild {
 public:
  enum Kind {
    kSameGroup,   ///< in our process group
    kOwnGroup,    ///< the leader of a process group of its own
    kForeground,  ///< in our process group, sharing our terminal
  };
  LiveChild(int pid, Kind kind);
  ~LiveChild() { Forget(); }
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;
  /// Forgets the child: it has been collected.
  void Forget();

 private:
  int slot_ = -1;
  long long entry_ = 0;
};

}  // namespace wendle
