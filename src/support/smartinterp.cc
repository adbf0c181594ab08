#include "support/smartinterp.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <set>
#include <string_view>

#include "support/disk.h"
#include "support/failure.h"
#include "support/sandbox_stock.h"

// Tcl's command records (Command), whose procedures the sandbox wraps.  Its
// port header stands in for unistd.h unless told that the system has one.
#define HAVE_UNISTD_H 1
#include "tclInt.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WENDLE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WENDLE_ASAN 1
#endif
#ifdef WENDLE_ASAN
// From the sanitizer runtime (sanitizer/allocator_interface.h, which not every
// compiler installs): under it, malloc statistics do not see the heap.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace fs = std::filesystem;

namespace wendle {

namespace {

// The command set of a "safe" child, as an allow-list: the global commands of
// Tcl's safe set that neither reach outside nor make interpreters beyond our
// limits, and the namespaces of pure computation.  Everything else goes.
// Each list is sorted, for a binary search.
constexpr std::string_view kAllowedGlobals[] = {
    "after", "append", "apply", "array", "binary", "break", "case",
    "catch", "chan", "close", "concat", "continue", "coroutine", "dict",
    "eof", "error", "eval", "expr", "fblocked", "fcopy", "fileevent",
    "flush", "for", "foreach", "format", "gets", "global", "if",
    "incr", "info", "join", "lappend", "lassign", "lindex", "linsert",
    "list", "llength", "lmap", "lrange", "lrepeat", "lreplace", "lreverse",
    "lsearch", "lset", "lsort", "namespace", "package", "proc", "puts",
    "read", "regexp", "regsub", "rename", "return", "scan", "seek",
    "set", "split", "string", "subst", "switch", "tailcall", "tell",
    "throw", "time", "trace", "try", "unset", "update", "uplevel",
    "upvar", "variable", "vwait", "while", "yield", "yieldto"};
static_assert(std::is_sorted(std::begin(kAllowedGlobals), std::end(kAllowedGlobals)));

// Namespaces whose every command is pure computation.
constexpr const char* kAllowedNamespaces[] = {"::tcl::array::", "::tcl::binary::", "::tcl::dict::",
                                              "::tcl::mathfunc::", "::tcl::mathop::", "::tcl::namespace::",
                                              "::tcl::prefix::", "::tcl::string::", "::oo::"};

// Single commands allowed outside those namespaces: what [info] and [chan]
// may do without reading the process or the disk, and the background error
// handler.
constexpr std::string_view kAllowedCommands[] = {
    "::tcl::Bgerror", "::tcl::chan::blocked", "::tcl::chan::close", "::tcl::chan::copy",
    "::tcl::chan::create", "::tcl::chan::eof", "::tcl::chan::event", "::tcl::chan::flush",
    "::tcl::chan::gets", "::tcl::chan::names", "::tcl::chan::pending", "::tcl::chan::pop",
    "::tcl::chan::postevent", "::tcl::chan::push", "::tcl::chan::puts", "::tcl::chan::read",
    "::tcl::chan::seek", "::tcl::chan::tell", "::tcl::chan::truncate", "::tcl::info::args",
    "::tcl::info::body", "::tcl::info::cmdcount", "::tcl::info::commands", "::tcl::info::complete",
    "::tcl::info::coroutine", "::tcl::info::default", "::tcl::info::errorstack", "::tcl::info::exists",
    "::tcl::info::frame", "::tcl::info::functions", "::tcl::info::globals", "::tcl::info::level",
    "::tcl::info::locals", "::tcl::info::patchlevel", "::tcl::info::procs", "::tcl::info::script",
    "::tcl::info::tclversion", "::tcl::info::vars", "::tcl::prefix"};
static_assert(std::is_sorted(std::begin(kAllowedCommands), std::end(kAllowedCommands)));

// The global variables a child keeps, and the elements of tcl_platform.
constexpr std::string_view kAllowedVars[] = {
    "tcl_interactive", "tcl_patchLevel", "tcl_platform", "tcl_version"};
static_assert(std::is_sorted(std::begin(kAllowedVars), std::end(kAllowedVars)));
constexpr std::string_view kAllowedPlatform[] = {
    "byteOrder", "engine", "pathSeparator", "platform",
    "pointerSize", "threaded", "wordSize"};
static_assert(std::is_sorted(std::begin(kAllowedPlatform), std::end(kAllowedPlatform)));


// The namespaces of pure computation that a child with no commands keeps:
// Tcl's safe set has them, and they read nothing.
constexpr const char* kPureNamespaces[] = {"::tcl::mathop::", "::tcl::mathfunc::", "::tcl::string::",
                                           "::tcl::dict::", "::tcl::prefix::"};

bool Pure(const std::string& name) {
  for (const char* ns : kPureNamespaces)
    if (name.rfind(ns, 0) == 0) return true;
  return name == "::tcl::prefix";
}

template <size_t n>
bool Among(const std::string_view (&sorted)[n], std::string_view name) {
  return std::binary_search(std::begin(sorted), std::end(sorted), name);
}

bool AllowedInSafe(std::string_view name) {
  if (name.starts_with("::") && name.find("::", 2) == std::string_view::npos)
    return Among(kAllowedGlobals, name.substr(2));
  for (const char* ns : kAllowedNamespaces)
    if (name.starts_with(ns)) return true;
  return Among(kAllowedCommands, name);
}

double HeapInUse() {
#ifdef WENDLE_ASAN
  return static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
  struct mallinfo2 mi = mallinfo2();
  return static_cast<double>(mi.uordblks + mi.hblkhd);
#endif
}

// The sandbox whose input is being evaluated on this thread, for the panic
// handler below and the checks of calls.  Tcl's panic handler is one for the
// process, so this is the one piece of state outside a Run (beside the
// constants that TclRunners takes from Tcl): it is set only while an
// evaluation runs.
thread_local SmartInterp* volatile active_sandbox = nullptr;

// The sandbox whose input Tcl runs on this thread, not counting the host's
// own code that the input calls: the allocation guard's.
thread_local SmartInterp* running_sandbox = nullptr;

// Tcl panics where a value would pass its own limit of 2 GB, which a single
// word joining one large value many times over can reach between two checks
// of ours.  During the evaluation of outside input that is the memory limit
// being hit: the run ends with its message and status 1, not with an abort
// (the interpreter cannot be used again, so nothing returns to it).
[[noreturn]] void SandboxPanic(const char* format, ...) {
  if (const SmartInterp* sandbox = active_sandbox) {
    // Mostly an allocation that the guard refused and Tcl could not do
    // without.
    std::cout.flush();
    const std::string& refused = sandbox->RefusalVerdict();
    if (!refused.empty())
      std::cout << refused;
    else
      std::cout << "Evaluation of \"" << sandbox->source()
                << "\" stopped: it exceeded the memory limit (a value of 2048 MB, Tcl's own); "
                   "WENDLE_EVAL_LIMITS raises the limits\n";
    std::cout.flush();
    std::_Exit(1);
  }
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

#ifdef WENDLE_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

// The allocation guard under AddressSanitizer (see the end of this file):
// the block is made, and the run ends with the limit's message.
void GuardHook(const volatile void*, size_t size) {
  if (size < SmartInterp::kGuardedBytes || SmartInterp::AllocationAllowed(size, size)) return;
  const std::string& verdict = running_sandbox->RefusalVerdict();
  std::cout.flush();
  if (::write(1, verdict.data(), verdict.size()) < 0) {
    // Nothing more can be said.
  }
  _exit(1);
}

void NoFreeHook(const volatile void*) {}
#endif

std::string Megabytes(double bytes) {
  return std::to_string(static_cast<long long>(std::llround(bytes / (1024 * 1024)))) + " MB";
}

long long SteadyNanos() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The bytes of the process resident in memory, from /proc/self/statm (its
// second field counts pages): what the signal handler below can learn
// without allocating or taking a lock.
long long ResidentBytes(long long page) {
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  ssize_t n = ::read(fd, static_cast<void*>(buf), sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char* p = buf;
  while (*p && *p != ' ') ++p;
  long long pages = 0;
  for (p += *p == ' '; *p >= '0' && *p <= '9'; ++p) pages = pages * 10 + (*p - '0');
  return pages * page;
}

}  // namespace

// A watchdog over the evaluation of outside input, from outside Tcl.  Tcl
// checks the limits between commands and our checks run around commands,
// but one command can run long, or take memory, without returning to either:
// making the string of a list that holds one value many times over at every
// level, or a loop of inline code that joins a value to itself.  While a
// bounded sandbox exists, a timer signals the thread that evaluates every
// tick; if that thread is then evaluating outside input past the deadline
// by a grace period, or with more memory resident than the memory limit and
// a quarter (so that the checks inside Tcl come first where they can), the
// handler ends the process with that limit's message and status 1, as the
// panic handler does.  A signal, not a thread: a thread costs a short run a
// good part of a millisecond to start and to end.
class Watchdog {
 public:
  static constexpr long long kTickNanos = 10'000'000;
  static constexpr long long kGraceNanos = 1'000'000'000;
  static constexpr double kMemoryMargin = 1.25;

  /// A bounded sandbox is made: the first starts the ticks.
  static void Watch() {
    if (!made_) {
      made_ = true;
      page_ = sysconf(_SC_PAGESIZE);
      struct sigaction action {};
      action.sa_handler = &Watchdog::Tick;
      action.sa_flags = SA_RESTART;
      sigemptyset(&action.sa_mask);
      sigevent event {};
      event.sigev_notify = SIGEV_THREAD_ID;
      event.sigev_signo = Signal();
      event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
      thread_ = event._sigev_un._tid;
      ok_ = sigaction(Signal(), &action, nullptr) == 0 && timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
    }
    // Sandboxes of other threads go unwatched: the ticks go to one thread.
    if (!ok_ || static_cast<pid_t>(syscall(SYS_gettid)) != thread_) return;
    if (count_++ == 0) Set(kTickNanos);
  }

  /// A bounded sandbox is gone: the last stops the ticks.
  static void Unwatch() {
    if (!ok_ || static_cast<pid_t>(syscall(SYS_gettid)) != thread_) return;
    if (--count_ == 0) Set(0);
  }

 private:
  // A real-time signal of its own: SIGALRM may belong to whoever embeds the
  // sandbox (fuzzers time their runs with it).
  static int Signal() { return SIGRTMIN + 3; }

  static void Set(long long nanos) {
    itimerspec spec {};
    spec.it_interval.tv_nsec = nanos;
    spec.it_value.tv_nsec = nanos;
    timer_settime(timer_, 0, &spec, nullptr);
  }

  static void Tick(int) {
    const int saved = errno;
    if (const SmartInterp* sandbox = active_sandbox) {
      if (const std::string* message = sandbox->Overdue(SteadyNanos(), page_)) {
        const char* p = message->data();
        size_t left = message->size();
        while (left > 0) {
          ssize_t n = ::write(1, static_cast<const void*>(p), left);
          if (n <= 0) break;
          p += n;
          left -= static_cast<size_t>(n);
        }
        _exit(1);
      }
    }
    errno = saved;
  }

  static inline bool made_ = false, ok_ = false;
  static inline timer_t timer_{};
  static inline pid_t thread_ = 0;
  static inline int count_ = 0;
  static inline long long page_ = 4096;
};

std::string SmartInterp::TimeLimitText() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", seconds_);
  std::string secs = buf;
  return "time limit (" + secs + (secs == "1" ? " second)" : " seconds)");
}

const std::string* SmartInterp::Overdue(long long now_ns, long long page) const {
  const Verdicts& verdicts = verdicts_[published_.load(std::memory_order_acquire)];
  if (now_ns > deadline_ns_.load(std::memory_order_relaxed) + Watchdog::kGraceNanos) return &verdicts.time;
  if (static_cast<double>(ResidentBytes(page)) > limits_.memory_bytes * Watchdog::kMemoryMargin)
    return &verdicts.memory;
  return nullptr;
}

void SmartInterp::PublishVerdicts() {
  // Written where the handler does not look, then shown to it.
  const int next = 1 - published_.load(std::memory_order_relaxed);
  auto message = [this](const std::string& what) {
    return "Evaluation of \"" + source_ + "\" stopped: it exceeded the " + what +
           "; WENDLE_EVAL_LIMITS raises the limits\n";
  };
  verdicts_[next].time = message(TimeLimitText());
  verdicts_[next].memory = message("memory limit (" + Megabytes(limits_.memory_bytes) + " in use)");
  verdicts_[next].value = message("memory limit (a value of " + Megabytes(limits_.value_bytes) + ")");
  std::atomic_signal_fence(std::memory_order_seq_cst);
  published_.store(next, std::memory_order_release);
}

SmartInterp::Commands SmartInterp::ParseCommands(const std::string& word) {
  if (word == "all") return Commands::kAll;
  if (word == "safe") return Commands::kSafe;
  if (word == "none") return Commands::kNone;
  Invalid("Invalid -commands value: \"" + word + "\"");
}

SmartInterp::SmartInterp(tcl::Host& host, Commands commands, const std::string& source)
    : host_(host), source_(source.empty() ? "the input" : source) {
  host_.DeleteRetired();
  name_ = host_.NewChildName();
  if (commands == Commands::kAll) {
    Tcl_Interp* parent = host_.interp();
    child_ = Tcl_CreateSlave(parent, name_.c_str(), 0);
    if (!child_) throw tcl::FailureFrom(parent);
    if (!Tcl_GetCommandInfo(child_, "::interp", &interpcmd_)) interpcmd_ = Tcl_CmdInfo{};
    return;
  }
  // A safe interpreter needs nothing of the host's: it is made on its own,
  // and whatever it asks of the host (clock, min, max) makes the host then.
  child_ = NewSafeInterp();
  // Kept before the pruning, which takes [interp] away.
  if (!Tcl_GetCommandInfo(child_, "::interp", &interpcmd_)) interpcmd_ = Tcl_CmdInfo{};
  // Kept before the pruning, which takes it from a child without commands.
  if (!Tcl_GetCommandInfo(child_, "::tcl::info::cmdcount", &cmdcount_)) cmdcount_ = Tcl_CmdInfo{};
  Words globals = Prune(commands == Commands::kNone);
  if (commands == Commands::kNone) {
    for (const auto& cmd : globals) {
      if (Tcl_HideCommand(child_, cmd.c_str(), cmd.c_str()) != TCL_OK) throw tcl::FailureFrom(child_);
    }
  }
  static const bool panic_handler = [] {
    Tcl_SetPanicProc(&SandboxPanic);
    return true;
  }();
  (void)panic_handler;
#ifdef WENDLE_ASAN
  static const bool guard_hook = [] { return __sanitizer_install_malloc_and_free_hooks(&GuardHook, &NoFreeHook); }();
  (void)guard_hook;
#endif
  limits_ = host_.limits;
  bounded_ = true;
  command_limit_ = 0;
  Tcl_LimitAddHandler(child_, TCL_LIMIT_COMMANDS, &SmartInterp::CommandStep, this, nullptr);
  Arm(limits_.seconds, limits_.commands);
  Watchdog::Watch();
}

Words SmartInterp::Prune(bool none) {
  // Every fresh safe child holds the same, so the host takes stock once.
  if (!host_.sandbox_stock) host_.sandbox_stock = StockOf(child_);
  const SandboxStock& stock = *host_.sandbox_stock;
  if (none) {
    Words objects = tcl::ListSplit(tcl::Eval(
        child_, "concat {*}[lmap ns [namespace children ::oo ::oo::Obj*] {info commands ${ns}::*}]"));
    for (const auto& cmd : objects) Tcl_DeleteCommand(child_, cmd.c_str());
  }
  Words globals;
  for (const auto& cmd : stock.commands) {
    // With no commands, what stays outside the global namespace is pure
    // computation; the global commands are hidden afterwards.
    bool global = cmd.find("::", 2) == std::string::npos;
    if (none ? !global && !Pure(cmd) : !AllowedInSafe(cmd)) Tcl_DeleteCommand(child_, cmd.c_str());
    else if (global && cmd != "::clock") globals.push_back(cmd.substr(2));
  }
  for (const auto& var : stock.namespace_vars) Tcl_UnsetVar2(child_, var.c_str(), nullptr, TCL_GLOBAL_ONLY);
  for (const auto& var : stock.globals) {
    if (!Among(kAllowedVars, var)) Tcl_UnsetVar2(child_, var.c_str(), nullptr, TCL_GLOBAL_ONLY);
  }
  for (const auto& key : stock.platform_keys) {
    if (!Among(kAllowedPlatform, key)) Tcl_UnsetVar2(child_, "tcl_platform", key.c_str(), TCL_GLOBAL_ONLY);
  }
  // The host's clock, which reads no environment variable of ours but TZ.
  Tcl_CreateObjCommand(child_, "clock", &SmartInterp::ClockCmd, this, nullptr);
  // The min and max functions of a safe child of Tcl's are aliases of the
  // parent's, which Tcl's init script defines: ours are the host's, which
  // runs that script when they are first used.
  Tcl_CreateObjCommand(child_, "::tcl::mathfunc::min", &SmartInterp::HostMathCmd<false>, this, nullptr);
  Tcl_CreateObjCommand(child_, "::tcl::mathfunc::max", &SmartInterp::HostMathCmd<true>, this, nullptr);
  // Commands whose results can be far larger than their arguments, of
  // many small values or past Tcl's own bounds on lists, and which Tcl does
  // not compile: each gets an estimate of what it makes, checked against
  // the value limit before it runs.  Every other growth meets the
  // allocation guard (AllocationAllowed) where the memory is asked for.
  const std::pair<const char*, Amplifier> checked[] = {
      {"::tcl::string::repeat", kRepeat}, {"::lrepeat", kLrepeat}, {"::tcl::binary::format", kFormat},
      {"::join", kJoin},                  {"::split", kSplit},     {"::tcl::binary::scan", kScan}};
  for (const auto& [name, kind] : checked) {
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(child_, name, &info) || !info.isNativeObjectProc || info.deleteProc) continue;
    checked_.push_back(std::make_unique<Checked>(Checked{this, info.objProc, info.objClientData, kind}));
    Tcl_CreateObjCommand(child_, name, &SmartInterp::CheckedCmd, checked_.back().get(), nullptr);
  }
  globals.push_back("clock");
  return globals;
}


SmartInterp::Running::Running(SmartInterp* sandbox) : previous_(running_sandbox) {
  running_sandbox = sandbox && sandbox->bounded_ ? sandbox : nullptr;
}

SmartInterp::Running::~Running() { running_sandbox = previous_; }

bool SmartInterp::AllocationAllowed(size_t bytes, size_t released) {
  SmartInterp* self = running_sandbox;
  if (!self) return true;
  // A value's block holds its bytes and a header, or its elements; room
  // for the header above the limit.
  constexpr double kHeader = 4096;
  if (static_cast<double>(bytes) > self->limits_.value_bytes + kHeader) {
    self->refused_ = Refusal::kValue;
    return false;
  }
  if (HeapInUse() + static_cast<double>(bytes) - static_cast<double>(released) > self->limits_.memory_bytes) {
    self->refused_ = Refusal::kMemory;
    return false;
  }
  return true;
}

std::string SmartInterp::RefusalText() const {
  switch (refused_) {
    case Refusal::kValue:
      return "a value of " + Megabytes(limits_.value_bytes);
    case Refusal::kMemory:
      return Megabytes(limits_.memory_bytes) + " in use";
    case Refusal::kNone:
      break;
  }
  return "";
}

const std::string& SmartInterp::RefusalVerdict() const {
  static const std::string none;
  const Verdicts& verdicts = verdicts_[published_.load(std::memory_order_acquire)];
  switch (refused_) {
    case Refusal::kValue:
      return verdicts.value;
    case Refusal::kMemory:
      return verdicts.memory;
    case Refusal::kNone:
      break;
  }
  return none;
}

void SmartInterp::Arm(double seconds, double commands) {
  seconds_ = seconds;
  deadline_ns_.store(SteadyNanos() + static_cast<long long>(seconds * 1e9), std::memory_order_relaxed);
  PublishVerdicts();
  Tcl_Time until;
  Tcl_GetTime(&until);
  double whole = std::floor(seconds);
  until.sec += static_cast<long>(whole);
  until.usec += static_cast<long>((seconds - whole) * 1e6);
  if (until.usec >= 1000000) {
    until.sec += 1;
    until.usec -= 1000000;
  }
  Tcl_LimitSetTime(child_, &until);
  Tcl_LimitTypeSet(child_, TCL_LIMIT_TIME);
  double total = static_cast<double>(command_limit_) + commands;
  command_limit_ = total >= INT_MAX ? INT_MAX : static_cast<long>(total);
  // Tcl stops at the next step, where CommandStep samples the heap and moves
  // the limit on, up to the budget.
  Tcl_LimitSetCommands(child_, static_cast<int>(std::min(command_limit_, CommandCount() + kSampleCommands)));
  Tcl_LimitTypeSet(child_, TCL_LIMIT_COMMANDS);
  // Tcl looks at the limits before every command it invokes and every few
  // instructions of compiled code; every 16th look at the command count and
  // every 64th at the clock are enough for budgets of millions of commands
  // and of seconds, and cost a document far less.
  Tcl_LimitSetGranularity(child_, TCL_LIMIT_COMMANDS, 16);
  Tcl_LimitSetGranularity(child_, TCL_LIMIT_TIME, 64);
}

long SmartInterp::CommandCount() {
  // [info cmdcount] called directly, its result put back: this runs between
  // two commands of an evaluation.
  const Tcl_CmdInfo& info = cmdcount_;
  if (!info.objProc) return command_limit_;
  Tcl_InterpState state = Tcl_SaveInterpState(child_, TCL_OK);
  tcl::Obj name("cmdcount");
  Tcl_Obj* objv[] = {name.get()};
  long count = command_limit_;
  if (info.objProc(info.objClientData, child_, 1, objv) == TCL_OK)
    Tcl_GetLongFromObj(nullptr, Tcl_GetObjResult(child_), &count);
  Tcl_RestoreInterpState(child_, state);
  return count;
}

void SmartInterp::CommandStep(ClientData data, Tcl_Interp* interp) {
  auto* self = static_cast<SmartInterp*>(data);
  if (self->memory_hit_.empty() && self->refused_ != Refusal::kNone) self->memory_hit_ = self->RefusalText();
  if (self->memory_hit_.empty() && HeapInUse() > self->limits_.memory_bytes)
    self->memory_hit_ = Megabytes(self->limits_.memory_bytes) + " in use";
  // Left where it is, the limit stops the evaluation: for memory, or for the
  // budget spent.
  if (!self->memory_hit_.empty()) return;
  long count = self->CommandCount();
  if (count >= self->command_limit_) return;
  Tcl_LimitSetCommands(interp, static_cast<int>(std::min(self->command_limit_, count + kSampleCommands)));
}

void SmartInterp::Bound(const std::string& source, size_t input_bytes) {
  if (!bounded_) return;
  source_ = source;
  double mb = static_cast<double>(input_bytes) / (1024 * 1024);
  Arm(limits_.seconds + mb * limits_.seconds_per_mb,
      limits_.commands_per_byte * static_cast<double>(input_bytes));
}

void SmartInterp::CheckLimits() const {
  // Asked after every macro: one look when nothing is hit.
  if (!bounded_ || (!Tcl_LimitExceeded(child_) && memory_hit_.empty() && refused_ == Refusal::kNone)) return;
  std::string what;
  if (Tcl_LimitTypeExceeded(child_, TCL_LIMIT_TIME)) {
    what = TimeLimitText();
  } else if (!memory_hit_.empty() || refused_ != Refusal::kNone) {
    what = "memory limit (" + (memory_hit_.empty() ? RefusalText() : memory_hit_) + ")";
  } else if (Tcl_LimitTypeExceeded(child_, TCL_LIMIT_COMMANDS)) {
    what = "command limit (" + std::to_string(command_limit_) + " commands)";
  } else {
    return;
  }
  Fatal("Evaluation of \"" + source_ + "\" stopped: it exceeded the " + what +
        "; WENDLE_EVAL_LIMITS raises the limits");
}

namespace {

// The size of a value as it stands, without making a string of it.
double ObjSize(Tcl_Obj* obj) {
  static const Tcl_ObjType* list = Tcl_GetObjType("list");
  static const Tcl_ObjType* dict = Tcl_GetObjType("dict");
  static const Tcl_ObjType* bytes = Tcl_GetObjType("bytearray");
  if (obj->bytes) return obj->length;
  if (obj->typePtr && obj->typePtr == list) {
    int n = 0;
    Tcl_ListObjLength(nullptr, obj, &n);
    return 8.0 * n;
  }
  if (obj->typePtr && obj->typePtr == dict) {
    int n = 0;
    Tcl_DictObjSize(nullptr, obj, &n);
    return 32.0 * n;
  }
  if (obj->typePtr && obj->typePtr == bytes) {
    int n = 0;
    Tcl_GetByteArrayFromObj(obj, &n);
    return n;
  }
  return 16;
}

double Length(Tcl_Obj* obj) {
  int n = 0;
  Tcl_GetStringFromObj(obj, &n);
  return n;
}

double Number(Tcl_Obj* obj) {
  Tcl_WideInt n = 0;
  if (Tcl_GetWideIntFromObj(nullptr, obj, &n) != TCL_OK) return 0;
  return static_cast<double>(n);
}

// The largest number written in a format string (widths, precisions, counts).
double LargestCount(Tcl_Obj* format) {
  int n = 0;
  const char* s = Tcl_GetStringFromObj(format, &n);
  double largest = 0, current = 0;
  bool in = false;
  for (int i = 0; i <= n; ++i) {
    if (i < n && s[i] >= '0' && s[i] <= '9') {
      current = current * 10 + (s[i] - '0');
      in = true;
    } else if (in) {
      largest = std::max(largest, current);
      current = 0;
      in = false;
    }
  }
  return largest;
}

}  // namespace

std::string SmartInterp::Oversized(Amplifier kind, int objc, Tcl_Obj* const objv[]) {
  double total = 0;
  for (int i = 1; i < objc; ++i) total += ObjSize(objv[i]);
  double estimate = total;
  {
    switch (kind) {
      case kStore:
        break;
      case kRepeat:  // string repeat s n
        if (objc == 3) estimate = Length(objv[1]) * std::max(0.0, Number(objv[2]));
        break;
      case kLrepeat:  // lrepeat n value...
        if (objc >= 2) estimate = total + 8.0 * std::max(0.0, Number(objv[1])) * (objc - 2);
        break;
      case kFormat: {  // binary format spec value...
        if (objc < 2) break;
        double count = LargestCount(objv[1]);
        int ln = 0;
        const char* spec = Tcl_GetStringFromObj(objv[1], &ln);
        if (std::memchr(spec, '*', static_cast<size_t>(ln)))
          for (int i = 2; i < objc; ++i) count = std::max(count, std::fabs(Number(objv[i])));
        estimate = total + count;
        break;
      }
      case kJoin: {  // join list ?sep?
        int n = 0;
        if (objc == 3 && Tcl_ListObjLength(nullptr, objv[1], &n) == TCL_OK) estimate = total + n * Length(objv[2]);
        break;
      }
      case kScan: {  // binary scan data spec var...: up to 8 characters a byte, per field
        if (objc < 3) break;
        int ln = 0;
        const char* spec = Tcl_GetStringFromObj(objv[2], &ln);
        double fields = 0;
        for (int i = 0; i < ln; ++i) fields += (spec[i] >= 'A' && spec[i] <= 'Z') || (spec[i] >= 'a' && spec[i] <= 'z');
        estimate = total + 8.0 * Length(objv[1]) * fields;
        break;
      }
      case kSplit: {  // split string ?chars?: an object of its own for each piece
        if (objc < 2) break;
        int n = 0, nc = 0;
        const char* str = Tcl_GetStringFromObj(objv[1], &n);
        const char* chars = objc >= 3 ? Tcl_GetStringFromObj(objv[2], &nc) : " \t\n\r\v\f";
        if (objc < 3) nc = 6;
        double pieces = nc == 0 ? n : 1;
        if (nc > 0) {
          // A byte of a splitting character ends a piece (an estimate from above).
          bool splits[256] = {};
          for (int i = 0; i < nc; ++i) splits[static_cast<unsigned char>(chars[i])] = true;
          long count = 0;
          for (int i = 0; i < n; ++i) count += splits[static_cast<unsigned char>(str[i])];
          pieces += static_cast<double>(count);
        }
        estimate = total + 64.0 * pieces;
        break;
      }
    }
  }
  if (estimate > limits_.value_bytes) return "a value of " + Megabytes(limits_.value_bytes);
  // The heap is sampled every few hundred commands by CommandStep, and here
  // before a command that may make a large value.
  if (estimate >= 1024 * 1024 && HeapInUse() + estimate > limits_.memory_bytes)
    return Megabytes(limits_.memory_bytes) + " in use";
  return std::string();
}

bool SmartInterp::Admit(Tcl_Interp* interp, Amplifier kind, int objc, Tcl_Obj* const objv[]) {
  if (!bounded_) return true;
  if (memory_hit_.empty() && refused_ != Refusal::kNone) memory_hit_ = RefusalText();
  if (kind == kStore && memory_hit_.empty()) {
    // The common case, a store of small values: what Oversized finds for it
    // without a sample of the heap.
    double total = 0;
    for (int i = 1; i < objc; ++i) total += ObjSize(objv[i]);
    if (total < 1024 * 1024 && total <= limits_.value_bytes) return true;
  }
  if (memory_hit_.empty()) memory_hit_ = Oversized(kind, objc, objv);
  if (memory_hit_.empty()) return true;
  // The command limit, left behind, stops whatever the evaluation runs next
  // (CommandStep does not move it on); the hit is reported as memory.
  Tcl_LimitSetCommands(interp, 0);
  Tcl_SetObjResult(interp, Tcl_NewStringObj("memory limit exceeded", -1));
  Tcl_SetErrorCode(interp, "TCL", "LIMIT", "MEMORY", nullptr);
  return false;
}

int SmartInterp::CheckedCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* checked = static_cast<Checked*>(data);
  if (!checked->self->Admit(interp, checked->kind, objc, objv)) return TCL_ERROR;
  return checked->proc(checked->data, interp, objc, objv);
}

namespace {

// [clock]'s spellings of an option: Tcl takes any abbreviation of two
// characters or more.
bool OptionIs(const std::string& word, const char* option) {
  return word.size() >= 2 && std::string_view(option).substr(0, word.size()) == word;
}

// A locale of Tcl's message catalogues: letters, digits and underscores, so
// that the catalogue it names is a file of Tcl's own.  "current" and
// "system" are the locale of the process, taken from its environment.
bool PlainLocale(const std::string& locale) {
  if (locale.empty()) return false;
  for (char c : locale)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  std::string lower;
  for (char c : locale) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower != "current" && lower != "system";
}

// A time zone name as Tcl's zone files are named: one to three words of
// letters, digits, "_", "+" and "-", the first word starting with a letter,
// joined by "/".
bool ZoneName(const std::string& name) {
  size_t words = 0;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view word = std::string_view(name).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (word.empty() || ++words > 3) return false;
    if (words == 1 && !std::isalpha(static_cast<unsigned char>(word[0]))) return false;
    for (char c : word)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '+' && c != '-') return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// A fixed offset from UTC, as Tcl's clock reads one: +hh, +hhmm, +hh:mm,
// +hhmmss or +hh:mm:ss.
bool ZoneOffset(const std::string& zone) {
  if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) return false;
  size_t i = 1;
  for (int group = 0; group < 3; ++group) {
    if (group > 0 && i < zone.size() && zone[i] == ':') ++i;
    if (i + 2 > zone.size() || !std::isdigit(static_cast<unsigned char>(zone[i])) ||
        !std::isdigit(static_cast<unsigned char>(zone[i + 1])))
      return false;
    i += 2;
    if (i == zone.size()) return true;
  }
  return false;
}

}  // namespace

bool SmartInterp::KnownZone(const std::string& zone) {
  if (zone.empty() || ZoneOffset(zone)) return true;
  std::string name = zone[0] == ':' ? zone.substr(1) : zone;
  if (!ZoneName(name)) return false;
  if (zone_dirs_.empty()) {
    // Where Tcl's clock looks for a zone: its own zone files, then the
    // system's zoneinfo directories (Tcl's clock names them once loaded).
    zone_dirs_ = tcl::ListSplit(tcl::Eval(host_.initialized(),
                                          "::tcl::clock::format 0 -gmt 1 -format %Y\n"
                                          "list [file join [info library] tzdata] {*}$::tcl::clock::ZoneinfoPaths"));
  }
  // The first file of that name decides, as for Tcl: a regular file that
  // lies, every link resolved, in the directory where it was found.  Tcl's
  // clock reads it from the system's disk, so that is where it is looked at.
  const Disk& disk = RealDisk();
  for (const auto& dir : zone_dirs_) {
    const fs::path file = fs::path(dir) / name;
    FileInfo info;
    if (disk.Stat(file.string(), false, info) != 0) continue;
    // A link there (such as a "localtime" that leads to the host's own
    // zone) must stay among the zones too.
    if (info.kind == FileInfo::kLink) {
      std::string link;
      if (disk.ReadLink(file.string(), link) != 0) return false;
      const fs::path target(link);
      std::string to = (target.is_absolute() ? target : file.parent_path() / target).lexically_normal().string();
      std::string within = fs::path(dir).lexically_normal().string() + "/";
      if (to.compare(0, within.size(), within) != 0) return false;
    }
    std::string real, base;
    if (disk.RealPath(file.string(), real) != 0 || !IsFile(disk, real)) return false;
    if (disk.RealPath(dir, base) != 0) return false;
    base += "/";
    return real.compare(0, base.size(), base) == 0;
  }
  return false;
}

template <bool max>
int SmartInterp::HostMathCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* self = static_cast<SmartInterp*>(data);
  Tcl_Interp* host = self->host_.initialized();
  std::vector<Tcl_Obj*> words(objv, objv + objc);
  tcl::Obj name(max ? "::tcl::mathfunc::max" : "::tcl::mathfunc::min");
  words[0] = name.get();
  int code = Tcl_EvalObjv(host, objc, words.data(), TCL_EVAL_GLOBAL);
  if (code == TCL_ERROR) {
    Tcl_Obj* options = Tcl_GetReturnOptions(host, code);
    tcl::Obj kept(options);
    Tcl_Obj* errorcode = nullptr;
    tcl::Obj key("-errorcode");
    if (Tcl_DictObjGet(nullptr, options, key.get(), &errorcode) == TCL_OK && errorcode)
      Tcl_SetObjErrorCode(interp, errorcode);
  }
  Tcl_SetObjResult(interp, Tcl_GetObjResult(host));
  Tcl_ResetResult(host);
  return code == TCL_ERROR ? TCL_ERROR : TCL_OK;
}

int SmartInterp::ClockCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* self = static_cast<SmartInterp*>(data);
  static const char* const subs[] = {"add",          "clicks", "format", "microseconds",
                                     "milliseconds", "scan",   "seconds", nullptr};
  enum { kAdd, kClicks, kFormat, kMicroseconds, kMilliseconds, kScan, kSeconds };
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv[1], subs, "subcommand", 0, &index) != TCL_OK) return TCL_ERROR;
  using namespace std::chrono;
  auto now = system_clock::now().time_since_epoch();
  long long value = 0;
  switch (index) {
    case kClicks:
    case kMicroseconds:
      value = duration_cast<microseconds>(now).count();
      break;
    case kMilliseconds:
      value = duration_cast<milliseconds>(now).count();
      break;
    case kSeconds:
      value = duration_cast<seconds>(now).count();
      break;
    default: {
      // Tcl's own clock of the host, given what reads no file but Tcl's own
      // zones and catalogues: a -timezone that names a zone of Tcl's (or an
      // offset), a -locale that names a catalogue, not the process's own.
      // The words after the first are option and value pairs; those of
      // [clock add] whose first word is an integer are a count and a unit.
      Words cmd = {"clock"};
      for (int i = 1; i < objc; ++i) cmd.push_back(tcl::ToString(objv[i]));
      for (size_t i = 3; i + 1 < cmd.size(); i += 2) {
        Tcl_WideInt count = 0;
        if (index == kAdd && Tcl_GetWideIntFromObj(nullptr, objv[i], &count) == TCL_OK) continue;
        const std::string& option = cmd[i];
        const std::string& given = cmd[i + 1];
        std::string message;
        if (OptionIs(option, "-timezone") && !self->KnownZone(given)) {
          message = "time zone \"" + given + "\" not found";
          Tcl_SetErrorCode(interp, "CLOCK", "badTimeZone", given.c_str(), nullptr);
        } else if (OptionIs(option, "-locale") && !PlainLocale(given)) {
          message = "bad locale \"" + given + "\": must be a locale of Tcl's message catalogues";
          Tcl_SetErrorCode(interp, "CLOCK", "badLocale", given.c_str(), nullptr);
        }
        if (!message.empty()) {
          Tcl_SetObjResult(interp, tcl::NewString(message));
          return TCL_ERROR;
        }
      }
      try {
        Tcl_SetObjResult(interp, tcl::NewString(tcl::Invoke(self->host_.initialized(), cmd)));
        return TCL_OK;
      } catch (const Failure& f) {
        return tcl::SetFailure(interp, f);
      }
    }
  }
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)));
  return TCL_OK;
}

SmartInterp::~SmartInterp() {
  if (!child_) return;
  if (bounded_) Watchdog::Unwatch();
  // Tearing a child down costs about as much as making one: the host does
  // it before it makes the next, or never if the run ends first.  Marked as
  // deleted now, the child runs nothing more: nothing reaches this sandbox,
  // whose callbacks it still names, once it is gone.
  if (bounded_) Tcl_LimitRemoveHandler(child_, TCL_LIMIT_COMMANDS, &SmartInterp::CommandStep, this);
  DropFixed();
  Tcl_Preserve(child_);
  Tcl_DeleteInterp(child_);
  host_.Retire(child_);
}

SmartInterp::Evaluating::Evaluating(SmartInterp& sandbox) : previous_(active_sandbox) {
  if (sandbox.bounded_) active_sandbox = &sandbox;
}

SmartInterp::Evaluating::~Evaluating() { active_sandbox = previous_; }

std::string SmartInterp::Eval(const std::string& script) {
  Evaluating evaluating(*this);
  Running running(this);
  try {
    std::string result = tcl::Eval(child_, script);
    CheckLimits();
    return result;
  } catch (const Failure&) {
    CheckLimits();
    throw;
  }
}

std::string SmartInterp::InvokeHidden(const Words& words) {
  std::vector<tcl::Obj> objs;
  std::vector<Tcl_Obj*> objv;
  for (const auto& w : words) {
    objs.emplace_back(w);
    objv.push_back(objs.back().get());
  }
  Evaluating evaluating(*this);
  Running running(this);
  // As [interp invokehidden -global] runs it: in the global namespace,
  // whatever frame the input is in.
  Tcl_Preserve(child_);
  Tcl_AllowExceptions(child_);
  Tcl_CallFrame frame;
  Tcl_PushCallFrame(child_, &frame, Tcl_GetGlobalNamespace(child_), 0);
  const int code = TclObjInvoke(child_, static_cast<int>(objv.size()), objv.data(), TCL_INVOKE_HIDDEN);
  Tcl_PopCallFrame(child_);
  std::optional<Failure> failure;
  std::string result;
  if (code == TCL_ERROR) failure = tcl::FailureFrom(child_);
  else result = tcl::ToString(Tcl_GetObjResult(child_));
  Tcl_ResetResult(child_);
  Tcl_Release(child_);
  CheckLimits();
  if (failure) throw *failure;
  return result;
}

void SmartInterp::SetBackgroundErrorHandler(const std::string& command) {
  // [interp bgerror {} <command>], by the command the pruning took away.
  Require(interpcmd_.objProc != nullptr, "The interpreter has no [interp] to set its background error handler",
          "ASSERT");
  tcl::Obj prefix(Tcl_NewListObj(0, nullptr));
  Tcl_ListObjAppendElement(nullptr, prefix.get(), tcl::NewString(command));
  tcl::Obj interp("interp"), bgerror("bgerror"), self("");
  Tcl_Obj* objv[] = {interp.get(), bgerror.get(), self.get(), prefix.get()};
  if (interpcmd_.objProc(interpcmd_.objClientData, child_, 4, objv) != TCL_OK) throw tcl::FailureFrom(child_);
  Tcl_ResetResult(child_);
}

namespace {

// The script that [source -encoding utf-8] reads from a file of these bytes.
std::string SourcedScript(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::string lf;
  lf.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      lf += bytes[i];
    } else {
      lf += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
  }
  Tcl_DString ds;
  Tcl_DStringInit(&ds);
  Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  Tcl_ExternalToUtfDString(utf8, lf.data(), static_cast<int>(lf.size()), &ds);
  Tcl_FreeEncoding(utf8);
  std::string script(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  if (script.starts_with("\xEF\xBB\xBF")) script.erase(0, 3);
  return script;
}

}  // namespace

std::string SmartInterp::Source(const std::string& name, std::string_view bytes) {
  std::string script = SourcedScript(bytes);
  Evaluating evaluating(*this);
  Running running(this);
  if (Tcl_EvalEx(child_, script.data(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL) == TCL_OK) {
    CheckLimits();
    return tcl::ToString(Tcl_GetObjResult(child_));
  }
  CheckLimits();
  // Where it failed, as [source] adds it, the name cut at 150 bytes.
  constexpr size_t kShown = 150;
  std::string shown = name.size() > kShown ? name.substr(0, kShown) + "..." : name;
  std::string where = "\n    (file \"" + shown + "\" line " + std::to_string(Tcl_GetErrorLine(child_)) + ")";
  Tcl_AppendObjToErrorInfo(child_, Tcl_NewStringObj(where.data(), static_cast<int>(where.size())));
  throw tcl::FailureFrom(child_);
}

void SmartInterp::Proc(const std::string& name, const std::string& args, const std::string& body) {
  tcl::Invoke(child_, {"proc", name, args, body});
}

void SmartInterp::NoteFixed(const std::string& name, const std::string& text) {
  Tcl_Command token = Tcl_FindCommand(child_, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  auto* command = reinterpret_cast<::Command*>(token);
  Precond(command && TclIsProc(command), "not a procedure: \"" + name + "\"");
  // Held, the record outlives the command, so no later command can have
  // its address.
  Precond(fixed_.size() < kFixedSlots / 2, "too many fixed procedures");
  ++command->refCount;
  if (fixed_slots_.empty()) fixed_slots_.assign(kFixedSlots, -1);
  size_t i = FixedSlot(token);
  while (fixed_slots_[i] >= 0) i = (i + 1) % kFixedSlots;
  fixed_slots_[i] = static_cast<int>(fixed_.size());
  fixed_.push_back(FixedText{token, tcl::Obj(text)});
}

Tcl_Obj* SmartInterp::Fixed(Tcl_Obj* word) {
  if (fixed_.empty()) return nullptr;
  auto* interp = reinterpret_cast<Interp*>(child_);
  // At the global level, where the word is looked up as the evaluation
  // would look it up, and with no trace of every command.
  if (interp->varFramePtr != interp->rootFramePtr || interp->lookupNsPtr || interp->tracePtr) return nullptr;
  Tcl_Command token = Tcl_GetCommandFromObj(child_, word);
  if (!token) return nullptr;
  for (size_t i = FixedSlot(token);; i = (i + 1) % kFixedSlots) {
    const int index = fixed_slots_[i];
    if (index < 0) return nullptr;
    const FixedText& fixed = fixed_[static_cast<size_t>(index)];
    if (fixed.command != token) continue;
    auto* command = reinterpret_cast<::Command*>(token);
    if (command->flags & (CMD_IS_DELETED | CMD_HAS_EXEC_TRACES | CMD_DEAD)) return nullptr;
    // Calling the procedure counts one command: its compiled return does
    // not count.
    ++interp->cmdCount;
    return fixed.text.get();
  }
}

size_t SmartInterp::FixedSlot(Tcl_Command token) {
  return (reinterpret_cast<std::uintptr_t>(token) >> 4) % kFixedSlots;
}

void SmartInterp::DropFixed() {
  for (FixedText& fixed : fixed_) {
    auto* command = reinterpret_cast<::Command*>(fixed.command);
    TclCleanupCommandMacro(command);
  }
  fixed_.clear();
  fixed_slots_.clear();
}

std::string GetProc(Tcl_Interp* host, const std::string& name) {
  static const char* kScript = R"(apply {{name} {
    set arglist {}
    foreach a [uplevel #0 [list info args $name]] {
      if {[uplevel #0 [list info default $name $a __wendle_default]]} {
        lappend arglist [list $a [set ::__wendle_default]]
        unset ::__wendle_default
      } else {
        lappend arglist $a
      }
    }
    list proc [namespace tail $name] $arglist [uplevel #0 [list info body $name]]
  }})";
  Words cmd = tcl::ListSplit(kScript);
  cmd.push_back(name);
  return tcl::Invoke(host, cmd);
}

void SmartInterp::Clone(const std::string& child_name, const std::string& host_name) {
  Words def = tcl::ListSplit(GetProc(host_.interp(), host_name));
  def[1] = child_name;
  tcl::Invoke(child_, def);
}

SmartInterp::Entry& SmartInterp::Define(const Words& words, Entry entry) {
  Precond(!words.empty(), "empty command name");
  std::string key = Join(words, " ");
  Entry* parent_entry = nullptr;
  if (words.size() > 1) {
    Words parent(words.begin(), words.end() - 1);
    std::string pkey = Join(parent, " ");
    auto it = aliases_.find(pkey);
    if (it == aliases_.end() || !it->second.ensemble)
      Precond(false, "parent is not an ensemble: \"" + tcl::ListQuote(parent) + "\"");
    parent_entry = &it->second;
    parent_entry->subcommands.push_back(words.back());
  }
  // The map's nodes stay where they are, so commands and ensembles hold them
  // directly; a command defined again keeps what was defined under it.
  Entry& e = aliases_[key];
  auto children = std::move(e.children);
  e = std::move(entry);
  e.key = key;
  e.children = std::move(children);
  if (parent_entry) {
    parent_entry->children[words.back()] = &e;
  } else {
    commands_.push_back(std::make_unique<Command>(Command{this, &e}));
    Tcl_CreateObjCommand(child_, key.c_str(), &SmartInterp::Dispatch, commands_.back().get(), nullptr);
  }
  return e;
}

void SmartInterp::Ensemble(const std::string& name) {
  Entry e;
  e.ensemble = true;
  Define(tcl::ListSplit(name), std::move(e));
}

void SmartInterp::SmartAlias(const std::string& name, const std::string& syntax, int min, int max,
                             HostOp op) {
  Entry e;
  e.min = min;
  e.max = max;
  const Words words = tcl::ListSplit(name);
  const std::string joined = Join(words, " ");
  e.syntax = syntax.empty() ? joined : joined + " " + syntax;
  e.op = std::move(op);
  Define(words, std::move(e));
}

namespace {
std::string Choices(const Words& subs) {
  if (subs.size() <= 1) return subs.empty() ? "" : subs[0];
  Words head(subs.begin(), subs.end() - 1);
  return Join(head, ", ") + " or " + subs.back();
}
}  // namespace

std::string SmartInterp::Call(Entry* entry, int objc, Tcl_Obj* const objv[]) {
  int next = 1;
  while (entry->ensemble) {
    if (next >= objc)
      throw Failure("INVALID", "wrong # args: should be \"" + entry->key + " subcommand ?arg arg...?\"");
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(objv[next++], &length);
    std::string_view word(bytes, static_cast<size_t>(length));
    auto it = entry->children.find(word);
    if (it == entry->children.end())
      throw Failure("INVALID", "bad subcommand \"" + std::string(word) + "\": must be " + Choices(entry->subcommands));
    entry = it->second;
  }
  int n = objc - next;
  if (n < entry->min || (entry->max >= 0 && n > entry->max))
    throw Failure("USER", "wrong # args: should be \"" + entry->syntax + "\"");
  // The words go in vectors kept from call to call, one for each depth of
  // aliases calling into the child and back, so that their strings keep
  // their room.
  if (call_depth_ == call_words_.size()) call_words_.emplace_back();
  Words& rest = call_words_[call_depth_];
  rest.resize(static_cast<size_t>(n));
  for (int i = next; i < objc; ++i) {
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(objv[i], &length);
    rest[static_cast<size_t>(i - next)].assign(bytes, static_cast<size_t>(length));
  }
  struct Depth {
    size_t& depth;
    explicit Depth(size_t& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(call_depth_);
  return entry->op(rest);
}

int SmartInterp::Dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* cmd = static_cast<Command*>(data);
  if (!cmd->self->Admit(interp, kStore, objc, objv)) return TCL_ERROR;
  try {
    std::string result;
    {
      Running host_code(nullptr);
      result = cmd->self->Call(cmd->entry, objc, objv);
    }
    Tcl_SetObjResult(interp, tcl::NewString(result));
    return TCL_OK;
  } catch (const Failure& f) {
    return tcl::SetFailure(interp, f);
  } catch (const std::exception& e) {
    return tcl::SetFailure(interp, Failure("NONE", e.what()));
  }
}

}  // namespace wendle

// The allocation guard.  Tcl takes every block above a few kilobytes from
// malloc, so the process's malloc, realloc and calloc are ours: a request
// of a megabyte or more, while input runs, is refused (as the system would
// refuse it) when AllocationAllowed says so.  Tcl then fails the command
// that asked ("unable to alloc"), or panics where it cannot go on, which
// ends the run with the limit's message; either way no value grows past the
// limit.  Under AddressSanitizer, whose allocator cannot be replaced, its
// allocation hook ends the run instead, right after the block is made.
#ifndef WENDLE_ASAN
extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_realloc(void* block, size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;

void* malloc(size_t size) noexcept {
  if (size >= wendle::SmartInterp::kGuardedBytes && !wendle::SmartInterp::AllocationAllowed(size, 0)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* realloc(void* block, size_t size) noexcept {
  if (size >= wendle::SmartInterp::kGuardedBytes &&
      !wendle::SmartInterp::AllocationAllowed(size, block ? malloc_usable_size(block) : 0)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}

void* calloc(size_t count, size_t size) noexcept {
  size_t bytes = 0;
  if (!__builtin_mul_overflow(count, size, &bytes) && bytes >= wendle::SmartInterp::kGuardedBytes &&
      !wendle::SmartInterp::AllocationAllowed(bytes, 0)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
}
#endif
