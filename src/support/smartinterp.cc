#include "support/smartinterp.h"

#include "support/failure.h"

namespace wendle {

SmartInterp::Commands SmartInterp::ParseCommands(const std::string& word) {
  if (word == "all") return Commands::kAll;
  if (word == "safe") return Commands::kSafe;
  if (word == "none") return Commands::kNone;
  Invalid("Invalid -commands value: \"" + word + "\"");
}

SmartInterp::SmartInterp(tcl::Host& host, Commands commands) : host_(host) {
  Tcl_Interp* parent = host_.interp();
  name_ = host_.NewChildName();
  child_ = Tcl_CreateSlave(parent, name_.c_str(), commands == Commands::kAll ? 0 : 1);
  if (!child_) throw tcl::FailureFrom(parent);
  if (commands == Commands::kNone) {
    for (const auto& cmd : tcl::ListSplit(tcl::Eval(child_, "info commands"))) {
      if (Tcl_HideCommand(child_, cmd.c_str(), cmd.c_str()) != TCL_OK) throw tcl::FailureFrom(child_);
    }
  }
}

SmartInterp::~SmartInterp() {
  if (child_) Tcl_DeleteInterp(child_);
}

std::string SmartInterp::Eval(const std::string& script) { return tcl::Eval(child_, script); }

std::string SmartInterp::InvokeHidden(const Words& words) {
  Words cmd = {"interp", "invokehidden", name_, "-global", "--"};
  cmd.insert(cmd.end(), words.begin(), words.end());
  return tcl::Invoke(host_.interp(), cmd);
}

void SmartInterp::Proc(const std::string& name, const std::string& args, const std::string& body) {
  tcl::Invoke(child_, {"proc", name, args, body});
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

SmartInterp::Entry& SmartInterp::Define(const std::string& name, Entry entry) {
  Words words = tcl::ListSplit(name);
  Precond(!words.empty(), "empty command name");
  std::string key = Join(words, " ");
  if (words.size() > 1) {
    Words parent(words.begin(), words.end() - 1);
    std::string pkey = Join(parent, " ");
    auto it = aliases_.find(pkey);
    Precond(it != aliases_.end() && it->second.ensemble,
            "parent is not an ensemble: \"" + tcl::ListQuote(parent) + "\"");
    it->second.subcommands.push_back(words.back());
  } else {
    commands_.push_back(std::make_unique<Command>(Command{this, key}));
    Tcl_CreateObjCommand(child_, key.c_str(), &SmartInterp::Dispatch, commands_.back().get(), nullptr);
  }
  Entry& e = aliases_[key];
  e = std::move(entry);
  return e;
}

void SmartInterp::Ensemble(const std::string& name) {
  Entry e;
  e.ensemble = true;
  Define(name, std::move(e));
}

void SmartInterp::SmartAlias(const std::string& name, const std::string& syntax, int min, int max,
                             HostOp op) {
  Entry e;
  e.min = min;
  e.max = max;
  std::string words = Join(tcl::ListSplit(name), " ");
  e.syntax = syntax.empty() ? words : words + " " + syntax;
  e.op = std::move(op);
  Define(name, std::move(e));
}

namespace {
std::string Choices(const Words& subs) {
  if (subs.size() <= 1) return subs.empty() ? "" : subs[0];
  Words head(subs.begin(), subs.end() - 1);
  return Join(head, ", ") + " or " + subs.back();
}
}  // namespace

std::string SmartInterp::Call(const std::string& root, const Words& args) {
  std::string current = root;
  size_t next = 0;
  while (true) {
    Entry& e = aliases_.at(current);
    if (!e.ensemble) break;
    if (next >= args.size())
      throw Failure("INVALID", "wrong # args: should be \"" + current + " subcommand ?arg arg...?\"");
    const std::string& word = args[next++];
    std::string candidate = current + " " + word;
    if (!aliases_.count(candidate))
      throw Failure("INVALID", "bad subcommand \"" + word + "\": must be " + Choices(e.subcommands));
    current = candidate;
  }
  Entry& alias = aliases_.at(current);
  Words rest(args.begin() + static_cast<long>(next), args.end());
  int n = static_cast<int>(rest.size());
  if (n < alias.min || (alias.max >= 0 && n > alias.max))
    throw Failure("USER", "wrong # args: should be \"" + alias.syntax + "\"");
  return alias.op(rest);
}

int SmartInterp::Dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* cmd = static_cast<Command*>(data);
  Words args;
  for (int i = 1; i < objc; ++i) args.push_back(tcl::ToString(objv[i]));
  try {
    std::string result = cmd->self->Call(cmd->name, args);
    Tcl_SetObjResult(interp, tcl::NewString(result));
    return TCL_OK;
  } catch (const Failure& f) {
    return tcl::SetFailure(interp, f);
  } catch (const std::exception& e) {
    return tcl::SetFailure(interp, Failure("NONE", e.what()));
  }
}

}  // namespace wendle
