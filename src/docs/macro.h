// The two-pass macro expander of the documentation system: plain text with
// Tcl commands between brackets, each replaced by its result in a sandboxed
// macro interpreter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/disk.h"
#include "support/smartinterp.h"
#include "support/tcl.h"
#include "support/util.h"

namespace wendle {

class Macro;

/// True when a macro's text is complete as Tcl judges it inside a command
/// substitution ([info complete "puts \[$body\]"]); buffer is scratch space.
bool MacroComplete(std::string_view body, std::string& buffer);

/// A set of macros that installs itself into a Macro instance at every reset.
class MacroSet {
 public:
  virtual ~MacroSet() = default;
  /// Defines the set's macros in the instance's current macro interpreter.
  virtual void Install(Macro& macro) = 0;
};

/// An expander with its own macro interpreter.  Scanning is linear in the
/// text: the input is never copied while it is scanned.
class Macro {
 public:
  /// A place in the text of the current context: character index from 0,
  /// line from 1, column from 0.
  struct Location {
    long ch = 0;
    long line = 1;
    long col = 0;
  };

  /// A new instance with the brackets "<<" and ">>", error mode "fail", and a
  /// first macro interpreter with the command set "safe".
  explicit Macro(tcl::Host& host);
  ~Macro();
  Macro(const Macro&) = delete;
  Macro& operator=(const Macro&) = delete;

  // Configuration.
  /// "all", "safe" or "none" (INVALID otherwise); acts at the next Reset.
  void SetCommands(const std::string& commands);
  /// Called with no arguments between the two passes of Expand; empty for none.
  void SetPassCommand(std::function<void()> command);
  /// Sets both brackets at once.
  void SetBrackets(const std::string& lb, const std::string& rb);

  // Own operations.
  /// The running pass: 2 while pass 2 of Expand runs, else 1.
  int Pass() const { return pass_; }
  /// The text expanded once; errors pass unchanged.
  std::string ExpandOnce(std::string_view text);
  /// The text expanded in two passes, with the pass command between them; a
  /// macro error ("Error in macro ...") is raised as SYNTAX.
  std::string Expand(std::string_view text);
  /// Expand of a file's content, read with ReadFile; the limits of the macro
  /// interpreter start again for it, grown by its size, and name it.
  std::string ExpandFile(const std::string& path, const Disk& disk = RealDisk());
  /// Registers a macro set; it is installed at this and every later Reset.
  void AddMacroSet(MacroSet& set);
  /// Replaces the macro interpreter: local macros, then every macro set.
  void Reset();

  // Operations on the innermost context of the running expansion.
  void CPush(const std::string& name);
  /// Closes the innermost context, which must have that name; its text.
  std::string CPop(const std::string& name);
  void CAppend(std::string_view text);
  bool CIs(const std::string& name) const;
  std::string CName() const;
  void CSet(const std::string& var, const std::string& value);
  /// A context variable; an error when it does not exist.
  std::string CGet(const std::string& var) const;
  /// The name of a variable of the macro interpreter that mirrors the context
  /// variable, for use with Tcl's variable commands.
  std::string CVar(const std::string& var);
  Location Where() const;
  /// The bracket, first set to a non-empty argument.
  std::string Lb(const std::string& bracket = "");
  std::string Rb(const std::string& bracket = "");
  /// The error mode (nothing, macro, error or fail), first set when given.
  std::string ErrMode(const std::string& mode = "");
  /// The command prefix applied to plain text ("" for none).
  const std::string& TextCmd() const { return textcmd_; }
  void SetTextCmd(const std::string& command) { textcmd_ = command; }

  // Operations of the macro interpreter.
  SmartInterp& interp();
  /// Evaluates a script at the global level of the macro interpreter.
  std::string Eval(const std::string& script);
  void Proc(const std::string& name, const std::string& args, const std::string& body);
  /// A procedure without arguments that returns text and does nothing else.
  void FixedProc(const std::string& name, const std::string& text);
  /// Notes that the procedure name, just defined, called without arguments
  /// returns text and does nothing else (see SmartInterp::NoteFixed).
  void NoteFixed(const std::string& name, const std::string& text);
  /// A plain alias: the command name of the macro interpreter calls the host
  /// command prefix target.
  void Alias(const std::string& name, const Words& target);
  void SmartAlias(const std::string& name, const std::string& syntax, int min, int max,
                  SmartInterp::HostOp op);
  void Ensemble(const std::string& name);
  void Clone(const std::string& child_name, const std::string& host_name);

 private:
  // Makes failing [after] callbacks of the new interpreter reach the macro
  // that ran them.
  void CatchBackgroundErrors();
  struct Mirror;
  struct Context {
    std::string name;
    std::string output;
    /// Where the expansion is, short of the text in pending_ (see Loc).
    mutable Location loc;
    std::map<std::string, std::string> vars;
    std::vector<std::unique_ptr<Mirror>> mirrors;
  };

  /// The text expanded once, into the buffer room when one is given.
  std::string ExpandText(std::string_view text, std::string* room = nullptr);
  /// Evaluates a command (a list object) or else macro text at the global
  /// level and appends its result to the innermost context; false with the
  /// error message in result on failure.
  /// With split, the text's plain words are in plain_ already.
  bool Evaluate(Tcl_Obj* command, std::string_view text, std::string& result, bool split = false);
  /// A lasting object of a macro's first word (its command), null when the
  /// word is long or the table full.
  Tcl_Obj* CachedWord(std::string_view text);
  void HandleError(const std::string& title, std::string_view command, const std::string& message,
                   const Location& at);
  void PopTo(size_t size);
  void DropMirrors(Context& context);
  void DefineLocalMacros();
  /// Text that the location of the context at depth has yet to move over,
  /// all within the input of the innermost expansion: locations are read far
  /// less often than text goes by, so they are moved on when read.
  struct Pending {
    size_t depth = SIZE_MAX;
    const char* from = nullptr;
    const char* to = nullptr;
  };
  /// Moves the innermost context's location over text of the running input.
  void Move(std::string_view text);
  /// Applies the pending text to its location.
  void Flush() const;
  /// The location of the context at depth, brought up to date.
  Location& Loc(size_t depth) const;
  /// Where the innermost context's location stands now, computed later from
  /// the snapshot: a failing macro is reported at the location before it,
  /// whatever it did to the location meanwhile.
  struct Snapshot {
    Location loc;
    Pending pending;
  };
  Snapshot Mark() const;
  static Location At(const Snapshot& snapshot);
  /// Forgets the pending text of contexts at or above depth (they are gone).
  void DropPending(size_t depth);
  Context& Top() { return contexts_.back(); }
  const Context& Top() const { return contexts_.back(); }
  static char* MirrorTrace(ClientData data, Tcl_Interp* interp, const char* name1, const char* name2,
                           int flags);

  tcl::Host& host_;
  std::unique_ptr<SmartInterp> interp_;
  // The first error of an [after] callback since the last macro ended: Tcl
  // reports it to a handler, not to the macro that ran the event loop.
  std::string background_error_;
  SmartInterp::Commands commands_ = SmartInterp::Commands::kSafe;
  /// The command set of the current macro interpreter.
  SmartInterp::Commands current_ = SmartInterp::Commands::kSafe;
  std::function<void()> passcommand_;
  std::vector<MacroSet*> macrosets_;
  int pass_ = 1;
  std::string lb_ = "<<";
  std::string rb_ = ">>";
  std::string errmode_ = "fail";
  std::string textcmd_;
  /// Command names met, each kept as one object (see CachedWord).
  struct CachedName {
    std::string text;
    tcl::Obj obj;
  };
  static constexpr size_t kCachedWords = 512;
  static constexpr size_t kCachedWordBytes = 32;
  std::array<CachedName, kCachedWords> words_;
  size_t cached_words_ = 0;
  /// contexts_[0] is the base; every expansion pushes one named "expand".
  std::vector<Context> contexts_;
  mutable Pending pending_;
  /// True while the interpreter is as the last Reset made it.
  bool pristine_ = false;
  /// Scratch space of Evaluate for the words of a macro, used up before the
  /// macro runs.
  std::vector<std::string_view> plain_;
  /// Objects of words of plain macros that nothing holds any more, each with
  /// our one reference: setting one costs less than making a new one.
  std::vector<Tcl_Obj*> spare_;
  static constexpr size_t kSpareWords = 16;
};

}  // namespace wendle
