#include "support/parmset.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include "support/failure.h"
#include "support/files.h"
#include "support/normalize.h"
#include "support/smartinterp.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

// Values with more "[" and "$" than this are saved backslash-quoted rather
// than braced, so that the files we write stay far below that limit.
constexpr size_t kMaxBracedSubstitutions = 64;

bool HasWhitespace(const std::string& name) {
  for (unsigned char c : name)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return true;
  return false;
}

// The value as one Tcl list element.  Tcl's own quoting serves, except that
// a Ctrl-Z would end the file early when it is sourced, and that many
// substitution characters would trip the loader's limit: such values are
// written in Tcl's backslash form, with Ctrl-Z as an octal escape.
std::string QuoteValue(const std::string& value) {
  bool eof = value.find('\x1a') != std::string::npos;
  if (!eof && tcl::CountSubstitutions(value) <= kMaxBracedSubstitutions) return tcl::QuoteElement(value);
  tcl::InitLibrary();
  int length = static_cast<int>(value.size());
  int flags = 0;
  int size = Tcl_ScanCountedElement(value.data(), length, &flags);
  std::string out(static_cast<size_t>(size) + 1, '\0');
  int written = Tcl_ConvertCountedElement(value.data(), length, out.data(), flags | TCL_DONT_USE_BRACES);
  out.resize(static_cast<size_t>(written));
  std::string escaped;
  for (char c : out) {
    if (c == '\x1a') {
      escaped += "\\032";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

const ParmType& StringType() {
  static const ParmType type{"string", [](const std::string& v) { return v; }};
  return type;
}

ParmSet::ParmSet(tcl::Host& host, Disk& disk, NotifyCmd notify)
    : host_(host), disk_(disk), notify_(std::move(notify)) {}

void ParmSet::Define(const std::string& name, const ParmType& type, const std::string& value) {
  Precond(!name.empty() && !HasWhitespace(name), "Parameter name contains whitespace: \"" + name + "\"");
  std::string normal;
  try {
    normal = type.validate(value);
  } catch (const Failure& f) {
    if (f.code() != "INVALID") throw;
    throw Failure("NONE", "Invalid default value, parm '" + name + "': " + f.message());
  }
  parms_[name] = Parm{type, normal, normal};
}

bool ParmSet::Exists(const std::string& name) const { return parms_.count(name) != 0; }

const ParmSet::Parm& ParmSet::Find(const std::string& name) const {
  auto it = parms_.find(name);
  Precond(it != parms_.end(), "No such parameter: " + name);
  return it->second;
}

const ParmType& ParmSet::Type(const std::string& name) const { return Find(name).type; }

const std::string& ParmSet::GetDefault(const std::string& name) const { return Find(name).defvalue; }

Words ParmSet::Names(const std::string& pattern) const {
  Words names;
  for (const auto& [name, parm] : parms_)
    if (tcl::StringMatch(pattern, name)) names.push_back(name);
  return host_.DictSort(names);
}

std::string ParmSet::List(const std::string& pattern) const {
  Words names = Names(pattern);
  size_t width = LmaxLen(names);
  std::string out;
  for (const auto& name : names) out += PadRight(name, width) + " " + QuoteValue(Get(name)) + "\n";
  return out;
}

void ParmSet::Notify(const std::string& name) const {
  if (notify_) notify_(name);
}

void ParmSet::Clear() {
  for (auto& [name, parm] : parms_) parm.value = parm.defvalue;
  if (call_notify_) Notify("");
}

void ParmSet::Set(const std::string& name, const std::string& value) {
  auto it = parms_.find(name);
  if (it == parms_.end()) {
    if (ignore_set_errors_) return;
    Invalid("No such parameter: " + name);
  }
  Parm& parm = it->second;
  std::string normal;
  try {
    normal = parm.type.validate(value);
  } catch (const Failure& f) {
    if (f.code() != "INVALID") throw;
    if (!ignore_set_errors_) Invalid("Parm '" + name + "': " + f.message());
    normal = parm.value;
  }
  parm.value = normal;
  if (call_notify_) Notify(name);
}

std::string ParmSet::Get(const std::string& name) const {
  auto it = parms_.find(name);
  return it == parms_.end() ? std::string() : it->second.value;
}

void ParmSet::Save(const std::string& filename, const std::string& header) const {
  // The file is opened where it stands: a missing directory is the same
  // failure that opening it for writing gives.
  fs::path dir = fs::path(filename).parent_path();
  if (!dir.empty() && !IsDirectory(disk_, dir.string())) RaisePosix(ENOENT, "couldn't open \"" + filename + "\": ");

  std::string text;
  for (const auto& line : Split(header, '\n')) text += "# " + line + "\n";
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  text += "# " + host_.ClockFormat(seconds, "%a %b %d %H:%M:%S %Z %Y") + "\n\n";

  Words all;
  for (const auto& [name, parm] : parms_) all.push_back(name);
  size_t width = LmaxLen(all);
  for (const auto& name : host_.DictSort(all)) {
    const Parm& parm = parms_.at(name);
    if (parm.value != parm.defvalue) text += "parm " + PadRight(name, width) + " " + QuoteValue(parm.value) + "\n";
  }
  text += "\n# End of file\n";
  // The parameter file stays in its directory (the appdata directory for
  // the configuration), or in the directory its link leads to: only the user
  // puts a link there, to keep the file with the rest of their settings.
  std::string real = NormalizePath(disk_, filename, "", std::nullopt);
  FileInfo info;
  if (disk_.Stat(real, false, info) == 0 && info.kind == FileInfo::kLink) real = WriteScope("/", disk_).Resolve(real);
  WriteFile(WriteScope(fs::path(real).parent_path().string(), disk_), filename, text);
}

void ParmSet::Load(const std::string& filename, bool forgiving) {
  std::string path = NormalizePath(disk_, filename, "", std::nullopt);
  std::string bytes;
  std::optional<Failure> failed;
  try {
    bytes = ReadBinary(filename, disk_);
  } catch (const Failure& f) {
    Words code = tcl::ListSplit(f.code());
    if (code.size() == 3 && (code[1] == "ENOENT" || code[1] == "ENOTDIR"))
      throw Failure("PARMSET NOFILE", "No such file: \"" + path + "\"");
    // In [source]'s words.
    failed = Failure(f.code(), "couldn't read file \"" + filename + "\": " + (code.size() == 3 ? code[2] : f.message()));
  }

  std::map<std::string, std::string> saved;
  for (const auto& [name, parm] : parms_) saved[name] = parm.value;

  if (!failed) {
    SmartInterp sandbox(host_, SmartInterp::Commands::kNone, path);
    sandbox.SmartAlias("parm", "name value", 2, 2, [this](const Words& args) {
      Set(args[0], args[1]);
      return std::string();
    });
    call_notify_ = false;
    Clear();
    ignore_set_errors_ = forgiving;
    try {
      tcl::CheckSubstitutions(bytes);
      sandbox.Bound(path, bytes.size());
      // What Save wrote is UTF-8 whatever the locale, so it is read back as such.
      sandbox.Source(filename, bytes);
    } catch (const Failure& f) {
      failed = f;
    }
    call_notify_ = true;
    ignore_set_errors_ = false;
  }

  if (failed) {
    for (auto& [name, parm] : parms_) {
      auto it = saved.find(name);
      if (it != saved.end()) parm.value = it->second;
    }
    // A limit that was hit is reported as it stands.
    if (failed->code() == "FATAL") throw *failed;
    throw Failure("PARMSET BADFILE", "Error, " + failed->message() + ", in \"" + path + "\"", failed->trace());
  }
  Notify("");
}

std::string ParmSet::Parent(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string ParmSet::Tail(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace wendle
