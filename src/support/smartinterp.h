// A child interpreter of the host with a chosen command set, and commands of
// the host ("smart aliases") whose argument counts are checked before the host
// is called, optionally grouped under ensembles.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/tcl.h"
#include "support/util.h"

namespace wendle {

class SmartInterp {
 public:
  enum class Commands { kAll, kSafe, kNone };
  /// A host operation: receives the argument words, returns the command's result.
  using HostOp = std::function<std::string(const Words& args)>;

  /// Creates the child in the host: "all" is a trusted interpreter, "safe" a
  /// Tcl safe interpreter, "none" a safe one with every global command hidden.
  SmartInterp(tcl::Host& host, Commands commands);
  ~SmartInterp();
  SmartInterp(const SmartInterp&) = delete;
  SmartInterp& operator=(const SmartInterp&) = delete;

  /// Parses "all", "safe" or "none"; anything else is INVALID.
  static Commands ParseCommands(const std::string& word);

  Tcl_Interp* interp() const { return child_; }
  /// The child's name in the host.
  const std::string& name() const { return name_; }

  /// Evaluates a script in the child at global level; errors become failures
  /// carrying the child's -errorcode and -errorinfo.
  std::string Eval(const std::string& script);
  /// Invokes a hidden command of the child with the given words.
  std::string InvokeHidden(const Words& words);
  /// Defines a Tcl procedure in the child.
  void Proc(const std::string& name, const std::string& args, const std::string& body);
  /// Copies the host procedure host_name into the child as child_name.
  void Clone(const std::string& child_name, const std::string& host_name);
  /// Defines an ensemble; name is a Tcl list of one or more words, and a
  /// multi-word name's parent must be an ensemble already.
  void Ensemble(const std::string& name);
  /// Defines a smart alias; max < 0 means no upper limit.
  void SmartAlias(const std::string& name, const std::string& syntax, int min, int max, HostOp op);

 private:
  struct Entry {
    bool ensemble = false;
    Words subcommands;
    int min = 0, max = 0;
    std::string syntax;
    HostOp op;
  };
  struct Command {
    SmartInterp* self;
    std::string name;
  };
  static int Dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  std::string Call(const std::string& name, const Words& words);
  Entry& Define(const std::string& name, Entry entry);

  tcl::Host& host_;
  std::string name_;
  Tcl_Interp* child_ = nullptr;
  std::map<std::string, Entry> aliases_;
  std::vector<std::unique_ptr<Command>> commands_;
};

/// `code getproc`: a command that defines the host procedure under its last
/// name component: "proc <name> <args> <body>", defaults as {name value}.
std::string GetProc(Tcl_Interp* host, const std::string& name);

}  // namespace wendle
