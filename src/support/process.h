// Child processes: a program and its arguments as separate words, never a shell.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wendle {

using Environ = std::map<std::string, std::string>;

class LiveChild;

/// How the child's standard streams are connected.
enum class Streams {
  kInherit,  ///< stdin, stdout and stderr shared with us
  kCapture,  ///< stdout captured; any stderr output makes the run fail
  kMerged,   ///< stdout and stderr captured together (and streamed to on_output)
  kLog,      ///< stdout and stderr written to log_fd
  kStream,   ///< stdin and stderr shared with us; stdout handed to on_output as it arrives
};

struct ProcessSpec {
  std::vector<std::string> argv;  ///< argv[0] is the program's path
  std::string cwd;                ///< working directory; empty for ours
  const Environ* env = nullptr;   ///< the child's environment; null for ours
  Streams streams = Streams::kCapture;
  /// For kLog: the open file that both streams are written to, as a writer
  /// of support/files.h gives it (OutputFile::fd), so that the log replaces
  /// the last one whole; it stays the caller's.
  int log_fd = -1;
  /// For kCapture, kMerged and kStream: called with each chunk of standard
  /// output (merged output for kMerged) as it arrives.
  std::function<void(const std::string&)> on_output;
  /// For kStream: when set, standard error is captured too (in err) and
  /// handed to this as it arrives, instead of being shared with us.
  std::function<void(const std::string&)> on_error;
  std::string input;              ///< for kCapture/kMerged: text fed to stdin (else /dev/null)
  /// How long the child may run; zero for no limit.  When it passes, the
  /// child (its whole process group with own_group) is killed and the result
  /// says it timed out.
  std::chrono::milliseconds time_limit{0};
  /// Starts the child in a process group of its own, so that a timed-out
  /// child is ended together with everything it started.
  bool own_group = false;
};

struct ProcessResult {
  bool started = false;
  std::string start_error;  ///< why the program could not start
  int start_errno = 0;      ///< the errno behind start_error, where one exists
  int exit_code = -1;       ///< valid when exited normally
  int signal = 0;           ///< non-zero when killed by a signal
  std::string out;          ///< captured stdout (merged output for kMerged)
  std::string err;          ///< captured stderr (kCapture)
  bool timed_out = false;   ///< killed because its time limit passed
  std::chrono::milliseconds time_limit{0};  ///< the limit that passed, when timed_out
  /// Non-zero when the child's end could not be collected (ECHILD where
  /// SIGCHLD is ignored): nothing is known of how it ended.
  int wait_errno = 0;
  bool ok() const { return started && wait_errno == 0 && !timed_out && signal == 0 && exit_code == 0; }
};

/// A started child, collected by Wait.
class Running {
 public:
  virtual ~Running() = default;
  /// Waits for the child to end and reports what happened; never throws for
  /// the child's own failures.
  virtual ProcessResult Wait() = 0;
  /// Ends the child now (its whole process group with own_group) and
  /// collects it; for a child whose result nobody wants any more.
  virtual void Stop() { Wait(); }
};

/// Starts children.  Modules get one and never start a program themselves:
/// the real runner starts programs, a test may give one that answers from
/// memory.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  /// Starts the child now, so other work can go on while it runs.
  virtual std::unique_ptr<Running> Start(const ProcessSpec& spec) = 0;
  /// Runs the child to completion.
  ProcessResult Run(const ProcessSpec& spec) { return Start(spec)->Wait(); }
};

/// The runner that starts real programs (Child).
ProcessRunner& RealProcesses();

/// A child started at construction and collected by Wait, so other work can
/// go on while it runs.  Destroying an uncollected child waits for it.
class Child : public Running {
 public:
  explicit Child(ProcessSpec spec);
  ~Child() override;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  /// Feeds the input, reads the child's streams until they close and waits
  /// for it to end, or kills it when its time limit passes; never throws for
  /// the child's own failures.
  ProcessResult Wait() override;
  /// The child's process id (-1 when it did not start).
  int pid() const { return pid_; }
  /// Kills the child (its group with own_group), then collects it.
  void Stop() override;

 private:
  /// Milliseconds left before the time limit passes (at least 0), or -1 for
  /// no limit: poll's timeout.
  int Remaining() const;
  /// Kills the child (its group, if it has its own) and notes the time-out.
  void Expire();
  /// Reaps the child, killing it first should the time limit pass.
  int Reap();

  std::chrono::steady_clock::time_point deadline_;
  ProcessSpec spec_;
  ProcessResult result_;
  int pid_ = -1;
  int out_ = -1, err_ = -1, in_ = -1;
  bool done_ = false;
  /// Gets our SIGINT and SIGTERM passed on, and is waited for, while it runs.
  std::unique_ptr<LiveChild> live_;
};

/// Runs the child to completion and reports what happened; never throws for
/// the child's own failures.
ProcessResult RunProcess(const ProcessSpec& spec);

/// Why a finished run failed, in Tcl's words ("child process exited
/// abnormally", "child killed: ...", "couldn't execute ...", "error waiting
/// for process to exit: ..."), "child timed out after <n> s", or the stderr
/// text; empty when it succeeded.
std::string FailureReason(const ProcessResult& result);

/// Runs the child with stdout captured and returns it without its final
/// newline.  Start failure, non-zero status, a signal or any stderr output
/// raise a failure whose message is FailureReason (code CHILDSTATUS, CHILDKILLED,
/// POSIX or NONE as Tcl's exec gives them).
std::string Capture(const std::vector<std::string>& argv, const Environ* env = nullptr,
                    const std::string& cwd = "");

/// The error code Tcl's exec gives a run that did not succeed: "POSIX <errno
/// name>" when it could not start, CHILDKILLED, CHILDSTATUS, or NONE when only
/// its standard error spoke; CHILDTIMEOUT for one killed at its time limit.
std::string FailureCode(const ProcessResult& result);

/// Raises the failure that Capture raises for a run that did not succeed
/// (message FailureReason, code as Tcl's exec gives it); nothing when it did.
void CheckResult(const ProcessResult& result);

/// Builds a child environment from ours.
Environ CurrentEnviron();

}  // namespace wendle
