// Parameter sets: typed, dot-named parameters with defaults, saved to and
// loaded from a parameter file (a Tcl script of "parm <name> <value>" lines).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "support/disk.h"
#include "support/tcl.h"
#include "support/util.h"

namespace wendle {

/// A validation type: validate returns the value in normal form or raises
/// INVALID with a message saying what is wrong with it.
struct ParmType {
  std::string name;
  std::function<std::string(const std::string& value)> validate;
};

/// The string type: every value is valid and returned unchanged.
const ParmType& StringType();

class ParmSet {
 public:
  /// Called with the name of a parameter just set, or "" after clear and load.
  using NotifyCmd = std::function<void(const std::string& name)>;

  /// An empty set; host serves list quoting, sorting, matching and the
  /// sandbox; its files are read and written on disk.
  ParmSet(tcl::Host& host, Disk& disk, NotifyCmd notify = {});
  ParmSet(const ParmSet&) = delete;
  ParmSet& operator=(const ParmSet&) = delete;

  /// Defines (or redefines) a parameter with its type and default; its value
  /// becomes the default.  A name that is empty or holds whitespace is ASSERT;
  /// a default the type rejects raises "Invalid default value, parm '<name>': <M>".
  void Define(const std::string& name, const ParmType& type, const std::string& value);
  bool Exists(const std::string& name) const;
  /// The parameter's type; ASSERT "No such parameter: <name>" when undefined.
  const ParmType& Type(const std::string& name) const;
  /// The parameter's default; ASSERT when undefined.
  const std::string& GetDefault(const std::string& name) const;
  /// The names matching a glob pattern, in dictionary order.
  Words Names(const std::string& pattern = "*") const;
  /// One line per matching name: the name padded to the longest matching
  /// name, a blank, the value as one Tcl list element, a newline.
  std::string List(const std::string& pattern = "*") const;
  /// Every parameter back to its default; notifies with "".
  void Clear();
  /// Validates and stores a value, then notifies with the name.  An unknown
  /// name or a rejected value is INVALID.
  void Set(const std::string& name, const std::string& value);
  /// The current value; "" for an undefined name.
  std::string Get(const std::string& name) const;
  /// Writes the parameter file (header, date, the values that differ from
  /// their defaults).  The directory is not created.
  void Save(const std::string& filename, const std::string& header = "Parameter values") const;
  /// Replaces every value by what the file gives: a missing file is
  /// "PARMSET NOFILE", a failing one "PARMSET BADFILE" (one that cannot be
  /// read too: "couldn't read file "<filename>": <reason>"); either way the
  /// set is left as it was.  A forgiving load skips unknown names and
  /// rejected values.
  void Load(const std::string& filename, bool forgiving = false);

  /// "a.b.c" -> "a.b"; "a" -> "".
  static std::string Parent(const std::string& name);
  /// "a.b.c" -> "c"; "a" -> "a".
  static std::string Tail(const std::string& name);

 private:
  struct Parm {
    ParmType type;
    std::string defvalue;
    std::string value;
  };
  const Parm& Find(const std::string& name) const;
  void Notify(const std::string& name) const;

  tcl::Host& host_;
  Disk& disk_;
  NotifyCmd notify_;
  std::map<std::string, Parm> parms_;
  bool ignore_set_errors_ = false;
  bool call_notify_ = true;
};

}  // namespace wendle
