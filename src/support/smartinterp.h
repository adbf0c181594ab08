// An interpreter for input with a chosen command set, and commands of the
// host ("smart aliases") whose argument counts are checked before the host
// is called, optionally grouped under ensembles.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/tcl.h"
#include "support/util.h"

namespace wendle {

class SmartInterp {
 public:
  enum class Commands { kAll, kSafe, kNone };
  /// A host operation: receives the argument words, returns the command's result.
  using HostOp = std::function<std::string(const Words& args)>;

  /// Creates the interpreter: "all" is a trusted child of the host's, "safe"
  /// a Tcl safe interpreter of its own (no parent, so the host's interpreter
  /// is made only when the input asks for it), "none" a safe one with every
  /// global command hidden.
  /// A "safe" or "none" child is built from an allow-list: whatever reads the
  /// process, the environment or the disk (::env, [clock] through getenv,
  /// [info hostname], ::tcl::pkgconfig, ::tcl::unsupported, child
  /// interpreters, pipes) is gone, and [clock] is Tcl's, run by the host,
  /// with zones and message catalogues of Tcl's only.  A "none" child keeps
  /// the namespaces of pure computation (::tcl::mathop, ::tcl::mathfunc,
  /// ::tcl::string, ::tcl::dict, ::tcl::prefix).  Its evaluations are
  /// bounded by the host's limits (time, commands, value size and memory),
  /// counted from its creation; the source names the input in the message
  /// of a limit that is hit.  Value size and memory are checked where Tcl
  /// asks for memory while the input runs (see Running), and a few
  /// commands that make many values at once have their results estimated
  /// first; commands are counted as Tcl counts them.
  SmartInterp(tcl::Host& host, Commands commands, const std::string& source = "");
  ~SmartInterp();
  SmartInterp(const SmartInterp&) = delete;
  SmartInterp& operator=(const SmartInterp&) = delete;

  /// Parses "all", "safe" or "none"; anything else is INVALID.
  static Commands ParseCommands(const std::string& word);

  Tcl_Interp* interp() const { return child_; }
  /// The interpreter's name: for "all", the child's in the host.
  const std::string& name() const { return name_; }

  /// Evaluates a script in the child at global level; errors become failures
  /// carrying the child's -errorcode and -errorinfo.
  std::string Eval(const std::string& script);
  /// Makes command, a command of the interpreter, the handler of its
  /// background errors (those of [after] callbacks), as [interp bgerror].
  void SetBackgroundErrorHandler(const std::string& command);
  /// Invokes a hidden command of the child with the given words.
  std::string InvokeHidden(const Words& words);
  /// Evaluates the bytes of a file as [source -encoding utf-8 <name>] would
  /// evaluate the file: read up to a Ctrl-Z, line ends translated, decoded as
  /// UTF-8 past a byte order mark, then run at global level command by
  /// command, a failure's trace ending in "(file "<name>" line <n>)".
  std::string Source(const std::string& name, std::string_view bytes);
  /// Defines a Tcl procedure in the child.
  void Proc(const std::string& name, const std::string& args, const std::string& body);
  /// Notes that the child's procedure name, just defined, called without
  /// arguments returns text and does nothing else, so that Fixed can answer
  /// for it.
  void NoteFixed(const std::string& name, const std::string& text);
  /// For a command of one word about to be evaluated at the global level:
  /// the text of the noted procedure that the word names, while it is the
  /// procedure that was noted and no trace watches it, with the command
  /// counted as calling it counts it; null otherwise.  Giving that text
  /// spares the call itself, which costs a macro such as <p> most of its time.
  Tcl_Obj* Fixed(Tcl_Obj* word);
  /// Copies the host procedure host_name into the child as child_name.
  void Clone(const std::string& child_name, const std::string& host_name);
  /// Defines an ensemble; name is a Tcl list of one or more words, and a
  /// multi-word name's parent must be an ensemble already.
  void Ensemble(const std::string& name);
  /// Defines a smart alias; max < 0 means no upper limit.
  void SmartAlias(const std::string& name, const std::string& syntax, int min, int max, HostOp op);

  /// Restarts the limits for the evaluation of an input of that many bytes
  /// named source: the time from now, and the budgets grown by its size.
  void Bound(const std::string& source, size_t input_bytes);
  /// Raises FATAL when a limit has been hit: Evaluation of "<source>" stopped:
  /// it exceeded the <kind> limit (<amount>); WENDLE_EVAL_LIMITS raises the limits
  void CheckLimits() const;
  /// The input's name in the limits' messages.
  const std::string& source() const { return source_; }

  /// Marks the sandbox as the one evaluating input on this thread while it
  /// lives (Eval and InvokeHidden do so), so that a panic of Tcl's there is
  /// reported as the memory limit of that input, and the watchdog knows it.
  class Evaluating {
   public:
    explicit Evaluating(SmartInterp& sandbox);
    ~Evaluating();
    Evaluating(const Evaluating&) = delete;
    Evaluating& operator=(const Evaluating&) = delete;

   private:
    SmartInterp* previous_;
  };

  /// Marks, while it lives, that Tcl runs the input's code on this thread
  /// for the sandbox (Eval and InvokeHidden do so), or with null that the
  /// host's own code runs, as for a smart alias.  Memory that is asked for
  /// while input runs passes the allocation guard: no block larger than the
  /// value limit, none that takes the heap past the memory limit.  So the
  /// value bound holds on every path that makes a value, compiled code and
  /// calls of procedures, lambdas, coroutines and methods included.
  class Running {
   public:
    explicit Running(SmartInterp* sandbox);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    SmartInterp* previous_;
  };

  /// For the allocator, on a request of at least kGuardedBytes: whether a
  /// block of that many bytes may be had now, released bytes being given
  /// back with it (a realloc).  Always while no input runs.
  static bool AllocationAllowed(size_t bytes, size_t released);
  /// The smallest request that the allocation guard looks at.
  static constexpr size_t kGuardedBytes = 1 << 20;
  /// The message that ends the process for the allocation just refused.
  const std::string& RefusalVerdict() const;

 private:
  struct Entry {
    bool ensemble = false;
    /// The command's words joined by spaces.
    std::string key;
    Words subcommands;
    /// An ensemble's subcommands by name: every one ever defined under it.
    std::map<std::string, Entry*, std::less<>> children;
    int min = 0, max = 0;
    std::string syntax;
    HostOp op;
  };
  struct Command {
    SmartInterp* self;
    Entry* entry;
  };
  static int Dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  /// A math function of the host's (min, max) run there.
  template <bool max>
  static int HostMathCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int ClockCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  /// True for a -timezone value that reads no file but a zone of Tcl's: ""
  /// (the default zone), an offset, or the name of a zone file that Tcl's
  /// clock finds in its own or the system's zone directories.
  bool KnownZone(const std::string& zone);
  /// Where Tcl's clock looks for zone files, in its order.
  Words zone_dirs_;
  /// How a checked command's result can relate to its arguments: at most
  /// their size (stores), or by the estimate of one kind of amplifier.
  /// A call passes its argument vector on as well (a procedure's args).
  enum Amplifier { kStore, kRepeat, kLrepeat, kFormat, kJoin, kSplit, kScan };
  /// A command of Tcl's whose arguments are checked before it runs.
  struct Checked {
    SmartInterp* self;
    Tcl_ObjCmdProc* proc;
    ClientData data;
    Amplifier kind;
  };
  static int CheckedCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  /// False, with the error set, when the command must not run: it takes or
  /// makes a value over the size limit, or the process is over the memory
  /// limit.  A bounded sandbox stays stopped from then on.
  bool Admit(Tcl_Interp* interp, Amplifier kind, int objc, Tcl_Obj* const objv[]);
  /// Removes what the allow-list does not name; the global commands left.
  Words Prune(bool none);
  void Arm(double seconds, double commands);
  /// The commands the child has run, as [info cmdcount] gives it.
  long CommandCount();
  /// The command limit's handler: samples the heap against the memory limit
  /// and moves Tcl's limit on by a step, up to the command budget.
  static void CommandStep(ClientData data, Tcl_Interp* interp);
  /// The commands between two samples of the heap.
  static constexpr long kSampleCommands = 256;
  /// The reason a command must not run ("" to let it): it takes or makes a
  /// value over the size limit, or the process is over the memory limit.
  std::string Oversized(Amplifier kind, int objc, Tcl_Obj* const objv[]);
  /// Runs the alias that the words after objv[0] lead to from entry.
  std::string Call(Entry* entry, int objc, Tcl_Obj* const objv[]);
  /// The argument words of the aliases running, by depth (a deque: a
  /// deeper call adds one without moving those in use).
  std::deque<Words> call_words_;
  size_t call_depth_ = 0;
  /// Defines the command of those words (a name split as a list).
  Entry& Define(const Words& words, Entry entry);

  tcl::Host& host_;
  std::string name_;
  Tcl_Interp* child_ = nullptr;
  std::map<std::string, Entry> aliases_;
  std::vector<std::unique_ptr<Command>> commands_;
  bool bounded_ = false;
  tcl::EvalLimits limits_;
  std::string source_;
  double seconds_ = 0;
  long command_limit_ = 0;
  /// For the watchdog: when the time limit ends (monotonic clock,
  /// nanoseconds), and the messages that end the process, made ahead in one
  /// of two places and then published, so that a signal handler can read
  /// them at any moment.
  std::atomic<long long> deadline_ns_{0};
  struct Verdicts {
    std::string time, memory, value;
  };
  Verdicts verdicts_[2];
  std::atomic<int> published_{0};
  void PublishVerdicts();
  /// The watchdog's verdict on this sandbox, evaluating now: the message
  /// that ends the process, or null to let it go on.  Safe in a signal
  /// handler: it allocates nothing and takes no lock.
  const std::string* Overdue(long long now_ns, long long page) const;
  /// "time limit (<seconds>)", as the messages name it.
  std::string TimeLimitText() const;
  friend class Watchdog;
  /// Set when a command was stopped for memory; every later one is stopped too.
  std::string memory_hit_;
  /// Why the allocation guard refused memory to the input, if it did.
  enum class Refusal { kNone, kValue, kMemory };
  Refusal refused_ = Refusal::kNone;
  /// The memory limit's text for the refusal ("a value of 64 MB").
  std::string RefusalText() const;
  /// The implementation of [info cmdcount].
  Tcl_CmdInfo cmdcount_{};
  /// The implementation of [interp], for SetBackgroundErrorHandler.
  Tcl_CmdInfo interpcmd_{};
  std::vector<std::unique_ptr<Checked>> checked_;
  /// The noted procedures: each command held (so that its record is not
  /// reused while we compare with it) with its text.
  struct FixedText {
    Tcl_Command command;
    tcl::Obj text;
  };
  std::vector<FixedText> fixed_;
  /// Indexes into fixed_ by command, probed from FixedSlot on; -1 is free.
  static constexpr size_t kFixedSlots = 128;
  std::vector<int> fixed_slots_;
  static size_t FixedSlot(Tcl_Command token);
  void DropFixed();
};

/// `code getproc`: a command that defines the host procedure under its last
/// name component: "proc <name> <args> <body>", defaults as {name value}.
std::string GetProc(Tcl_Interp* host, const std::string& name);

}  // namespace wendle
