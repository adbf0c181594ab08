// The embedded Tcl 8.6: ownership helpers, the crossing of failures between
// C++ and Tcl, and the Tcl commands whose semantics the system relies on.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/failure.h"
#include "support/sandbox_stock.h"

namespace wendle::tcl {

/// Initialises the Tcl library for this process (idempotent, cheap: no script runs).
void InitLibrary();
/// The patch level of the Tcl library in use, as [info patchlevel] gives it
/// ("8.6.13"), learned without an interpreter.
std::string LibraryPatchLevel();

/// For a thread of our own that may call Tcl: Tcl keeps data per thread,
/// which it frees only when told that the thread ends.  Construct one at the
/// start of the thread; its destructor frees that data.
class ThreadScope {
 public:
  ThreadScope();
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;
};

/// Owns a reference to a Tcl_Obj.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* obj) : obj_(obj) { if (obj_) Tcl_IncrRefCount(obj_); }
  explicit Obj(const std::string& s) : Obj(Tcl_NewStringObj(s.data(), static_cast<int>(s.size()))) {}
  Obj(const Obj& o) : Obj(o.obj_) {}
  Obj& operator=(Obj o) { std::swap(obj_, o.obj_); return *this; }
  ~Obj() { if (obj_) Tcl_DecrRefCount(obj_); }
  Tcl_Obj* get() const { return obj_; }
  std::string str() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

/// The string value of a Tcl_Obj.
std::string ToString(Tcl_Obj* obj);
/// A new (unowned, refcount 0) string object.
Tcl_Obj* NewString(const std::string& s);

/// Joins words into a Tcl list, quoting them by Tcl's list rules.
std::string ListQuote(const std::vector<std::string>& words);
/// Quotes one word as a Tcl list element.
std::string QuoteElement(const std::string& word);
/// Splits a Tcl list; a malformed list raises INVALID with Tcl's message.
std::vector<std::string> ListSplit(const std::string& list);
/// The comparison of [lsort -dictionary] for two NUL-terminated strings of
/// ASCII bytes (1 to 127): negative, zero or positive.  On such strings it is
/// a total order (zero only for equal strings), so any sort with it gives
/// Tcl's order.
int AsciiDictCompare(const char* left, const char* right);
/// Whether every byte of s is ASCII and not NUL.
bool IsPlainAscii(std::string_view s);
/// Tcl's [string match] (case-sensitive unless nocase).
bool StringMatch(const std::string& pattern, const std::string& text, bool nocase = false);
/// A file name as Tcl reads it from the system: its bytes taken in the
/// system encoding (one in ASCII as it is).
std::string FileNameText(const std::string& native);
/// 1 when the text is a complete Tcl command by [info complete].
bool CommandComplete(const std::string& text);

/// Tcl's parser recurses once for every nested command substitution and every
/// nested array index, without a limit of its own, so a script with some tens
/// of thousands of them overflows the stack.  Scripts from outside holding more
/// "[" and "$" than this (backslash-escaped ones aside) are refused before they
/// are parsed; real nesting that deep fails in Tcl anyway.
inline constexpr size_t kMaxSubstitutions = 4096;
/// The number of "[" and "$" in a text, backslash-escaped ones aside.
size_t CountSubstitutions(std::string_view text);
/// The line (counted from 1) that holds the substitution passing the limit,
/// or 0 for a text within it.
size_t SubstitutionLimitLine(std::string_view text);
/// Raises NONE "too many nested substitutions" for a text over the limit.
void CheckSubstitutions(std::string_view text);

/// Sets the interpreter's result and -errorcode from a failure; returns TCL_ERROR.
int SetFailure(Tcl_Interp* interp, const Failure& failure);
/// The failure an interpreter holds after TCL_ERROR: its result as message,
/// -errorcode as code and -errorinfo as trace.
Failure FailureFrom(Tcl_Interp* interp);
/// Evaluates a script at global level; TCL_ERROR becomes a Failure.
std::string Eval(Tcl_Interp* interp, const std::string& script);
/// Invokes one command made of the given words (no substitution); TCL_ERROR becomes a Failure.
std::string Invoke(Tcl_Interp* interp, const std::vector<std::string>& words);

/// Calls an optional callback: nothing when the command prefix holds no words,
/// else the prefix with the arguments appended, at global scope.
std::string CallWith(Tcl_Interp* interp, const std::string& prefix, const std::vector<std::string>& args);

/// Deletes an interpreter when the owner goes away.
struct InterpDeleter {
  void operator()(Tcl_Interp* interp) const;
};
using InterpPtr = std::unique_ptr<Tcl_Interp, InterpDeleter>;

/// Bounds on one evaluation of outside input (a project file, a parameter
/// file, a document, a man page), far above what real input needs.  The time
/// and command budgets grow with the size of the input.
struct EvalLimits {
  double seconds = 2;
  double seconds_per_mb = 5;
  double commands = 10'000'000;
  double commands_per_byte = 10;
  /// The largest value a command of the input may take or make.
  double value_bytes = 64.0 * 1024 * 1024;
  /// The heap that the whole process may have in use while input is evaluated.
  double memory_bytes = 1024.0 * 1024 * 1024;
  /// Every limit multiplied by factor.
  EvalLimits Scaled(double factor) const;
  /// The defaults as the value of WENDLE_EVAL_LIMITS scales them: a factor
  /// for every limit ("10"), or factors for some of them
  /// ("time=10,commands=2,memory=4"); "" leaves them.  FATAL for anything
  /// else.
  static EvalLimits FromSetting(const std::string& setting);
};

/// The host interpreter of a run: created on first use, so runs that need no
/// Tcl start fast. Offers the Tcl commands the system uses.
class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  /// The interpreter, created (without its init scripts) on first use.
  Tcl_Interp* interp();
  /// Runs Tcl's init scripts once (needed for [package require] and [clock]).
  Tcl_Interp* initialized();

  /// [lsort -dictionary].  Computed natively where every item is ASCII
  /// (AsciiDictCompare), by Tcl otherwise.
  std::vector<std::string> DictSort(std::vector<std::string> items);
  /// [lsort -dictionary -indices]: the indices of the items in that order.
  std::vector<size_t> DictOrder(const std::vector<std::string>& items);
  /// [package vsatisfies version requirement].
  bool VSatisfies(const std::string& version, const std::string& requirement);
  /// [package vcompare a b].
  int VCompare(const std::string& a, const std::string& b);
  /// [glob -nocomplain -directory dir -tails -- pattern]: the directory is
  /// taken literally and the matches are relative to it.  Tcl's own answer,
  /// which the disk's glob (support/glob.h) is held to.
  std::vector<std::string> GlobTails(const std::string& dir, const std::string& pattern);
  /// [clock format seconds -format format]; computed natively where that
  /// gives the same bytes (support/clockformat.h), so the clock package is
  /// loaded only for what it alone can format.
  std::string ClockFormat(std::int64_t seconds, const std::string& format);
  /// A part of a path, as [file dirname], [file tail] or [file rootname]
  /// gives it.
  enum class PathPart { kDirname, kTail, kRootname };
  /// [file dirname|tail|rootname path]: worked out from Tcl's own splitting
  /// and joining of the path, as [file] works it out for a string, so no
  /// interpreter is made; a path of one element starting with ~ (a user's
  /// directory) is left to the command.
  std::string FilePart(PathPart part, const std::string& path);
  /// [platform::identify], computed once.
  std::string PlatformId();
  /// A fresh name for a child interpreter.
  std::string NewChildName();
  /// Takes a child interpreter that its sandbox is done with, preserved
  /// (Tcl_Preserve) and then deleted.  It is released, and so torn down,
  /// before the next child is made (DeleteRetired), or with the host.
  void Retire(Tcl_Interp* child);
  /// Deletes the children retired so far.
  void DeleteRetired();
  /// For the entry point, as the process ends: the host's destructor then
  /// flushes Tcl's standard channels and deletes nothing (neither its
  /// interpreter nor the children that sandboxes retired), since deleting the
  /// interpreters costs about as much as making them and the end of the
  /// process frees them anyway.
  void LeaveAtExit() { leave_at_exit_ = true; }
  /// The limits of every sandbox made in this host.
  EvalLimits limits;
  /// What a fresh safe child holds, once a sandbox has looked.
  std::optional<SandboxStock> sandbox_stock;

 private:
  InterpPtr interp_;
  std::vector<Tcl_Interp*> retired_;
  bool leave_at_exit_ = false;
  bool initialized_ = false;
  std::string platform_;
  int children_ = 0;
};

}  // namespace wendle::tcl
