#include "support/tcl.h"

#include <algorithm>
#include <mutex>

#include "support/clockformat.h"
#include "support/util.h"

namespace wendle::tcl {

// Tcl must be set up before its other functions are used. The once flag makes repeated and
// concurrent calls harmless, so callers need not track whether it has happened.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { Tcl_FindExecutable(nullptr); });
}

std::string LibraryPatchLevel() {
  int major = 0, minor = 0, patch = 0, type = TCL_FINAL_RELEASE;
  Tcl_GetVersion(&major, &minor, &patch, &type);
  static constexpr const char* kTypes[] = {"a", "b", "."};
  const char* sep = type >= 0 && type < 3 ? kTypes[type] : ".";
  return std::to_string(major) + "." + std::to_string(minor) + sep + std::to_string(patch);
}

ThreadScope::ThreadScope() {
  InitLibrary();
  // Tcl_FinalizeThread takes a thread without an allocation cache of its own
  // for the process's last one and tears down the allocator: give it one.
  Tcl_Free(Tcl_Alloc(1));
}

// This ends Tcl's state for the calling thread, so the thread's Tcl objects and interpreters must
// be gone by then. Declared first in the thread's function, the scope is destroyed last.
ThreadScope::~ThreadScope() { Tcl_FinalizeThread(); }

std::string ToString(Tcl_Obj* obj) {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(obj, &len);
  return std::string(s, static_cast<size_t>(len));
}

// The new object has a reference count of zero: pass it to something that takes a reference, or it
// leaks. The size is narrowed to int, so the string must be under 2 GB.
Tcl_Obj* NewString(const std::string& s) {
  return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

std::string Obj::str() const { return obj_ ? ToString(obj_) : std::string(); }

// The quoting is Tcl's own string form of a list: the words "a b" and "c" give "{a b} c", which
// ListSplit turns back into the same two words.
std::string ListQuote(const std::vector<std::string>& words) {
  InitLibrary();
  Obj list(Tcl_NewListObj(0, nullptr));
  for (const auto& w : words) Tcl_ListObjAppendElement(nullptr, list.get(), NewString(w));
  return list.str();
}

std::string QuoteElement(const std::string& word) { return ListQuote({word}); }

namespace {

// True for text of printable ASCII with none of the characters that Tcl's
// list syntax treats apart (braces, quotes, backslashes, whitespace other
// than spaces): its elements are its words between spaces, as they stand.
bool PlainList(const std::string& text) {
  for (unsigned char c : text)
    if (c < ' ' || c > '~' || c == '{' || c == '}' || c == '"' || c == '\\') return false;
  return true;
}

}  // namespace

std::vector<std::string> ListSplit(const std::string& text) {
  if (PlainList(text)) {
    std::vector<std::string> words;
    for (size_t at = text.find_first_not_of(' '); at != std::string::npos;) {
      const size_t end = text.find(' ', at);
      words.emplace_back(text, at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? end : text.find_first_not_of(' ', end);
    }
    return words;
  }
  InitLibrary();
  Obj list(text);
  int count = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(nullptr, list.get(), &count, &elems) != TCL_OK) {
    // Only an interpreter can tell why; make one for the message alone.
    InterpPtr interp(Tcl_CreateInterp());
    Obj again(text);
    Tcl_ListObjGetElements(interp.get(), again.get(), &count, &elems);
    Invalid(Tcl_GetStringResult(interp.get()));
  }
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(ToString(elems[i]));
  return out;
}

bool StringMatch(const std::string& pattern, const std::string& text, bool nocase) {
  InitLibrary();
  // Tcl_StringCaseMatch works on NUL-terminated strings: strings without a
  // NUL go to it as they are (two objects for each name would cost a glob
  // of a large directory most of its time), others through objects.
  if (text.find('\0') == std::string::npos && pattern.find('\0') == std::string::npos)
    return Tcl_StringCaseMatch(text.c_str(), pattern.c_str(), nocase ? 1 : 0) != 0;
  Obj t(text), p(pattern);
  return Tcl_StringCaseMatch(Tcl_GetString(t.get()), Tcl_GetString(p.get()), nocase ? 1 : 0) != 0;
}

bool CommandComplete(const std::string& text) {
  InitLibrary();
  return Tcl_CommandComplete(text.c_str()) != 0;
}

// A backslash hides the character after it: \[a$b[c] counts 2, for the dollar and the second
// bracket. A backslash at the very end just ends the loop.
size_t CountSubstitutions(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '[' || text[i] == '$') {
      ++n;
    }
  }
  return n;
}

size_t SubstitutionLimitLine(std::string_view text) {
  size_t n = 0, line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
      ++i;
    } else if (text[i] == '\n') {
      ++line;
    } else if ((text[i] == '[' || text[i] == '$') && ++n > kMaxSubstitutions) {
      return line;
    }
  }
  return 0;
}

void CheckSubstitutions(std::string_view text) {
  // The total is compared, not the actual depth, and a text with exactly kMaxSubstitutions passes.
  if (CountSubstitutions(text) > kMaxSubstitutions) throw Failure("NONE", "too many nested substitutions");
}

// Returning TCL_ERROR lets a command procedure end with "return SetFailure(...)". The code is
// stored as -errorcode, where FailureFrom finds it again.
int SetFailure(Tcl_Interp* interp, const Failure& failure) {
  Tcl_SetObjResult(interp, NewString(failure.message()));
  Tcl_SetObjErrorCode(interp, NewString(failure.code()));
  return TCL_ERROR;
}

Failure FailureFrom(Tcl_Interp* interp) {
  std::string message = ToString(Tcl_GetObjResult(interp));
  Obj options(Tcl_GetReturnOptions(interp, TCL_ERROR));
  std::string code = "NONE", trace = message;
  Tcl_Obj* value = nullptr;
  Obj key("-errorcode");
  if (Tcl_DictObjGet(nullptr, options.get(), key.get(), &value) == TCL_OK && value) code = ToString(value);
  Obj info("-errorinfo");
  if (Tcl_DictObjGet(nullptr, options.get(), info.get(), &value) == TCL_OK && value) trace = ToString(value);
  return Failure(code, message, trace, Tcl_GetErrorLine(interp));
}

// The global flag makes variables resolve at global level even when this is called while a
// procedure is running.
std::string Eval(Tcl_Interp* interp, const std::string& script) {
  Obj s(script);
  if (Tcl_EvalObjEx(interp, s.get(), TCL_EVAL_GLOBAL) != TCL_OK) throw FailureFrom(interp);
  return ToString(Tcl_GetObjResult(interp));
}

// The words go to the command as they are, with no parsing or substitution, so "$" and "[" in them
// stay plain text. objs holds the references; growing it moves the wrappers but not the Tcl
// objects, so the pointers in objv stay valid.
std::string Invoke(Tcl_Interp* interp, const std::vector<std::string>& words) {
  std::vector<Obj> objs;
  std::vector<Tcl_Obj*> objv;
  for (const auto& w : words) {
    objs.emplace_back(w);
    objv.push_back(objs.back().get());
  }
  if (Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK)
    throw FailureFrom(interp);
  return ToString(Tcl_GetObjResult(interp));
}

std::string CallWith(Tcl_Interp* interp, const std::string& prefix, const std::vector<std::string>& args) {
  std::vector<std::string> words = ListSplit(prefix);
  if (words.empty()) return "";
  // The arguments are added after the split, so spaces or braces in them cannot change the number
  // of words.
  words.insert(words.end(), args.begin(), args.end());
  return Invoke(interp, words);
}

void InterpDeleter::operator()(Tcl_Interp* interp) const {
  if (interp) Tcl_DeleteInterp(interp);
}

EvalLimits EvalLimits::Scaled(double factor) const {
  EvalLimits l = *this;
  for (double* v : {&l.seconds, &l.seconds_per_mb, &l.commands, &l.commands_per_byte, &l.value_bytes,
                    &l.memory_bytes})
    *v *= factor;
  return l;
}

// An empty setting keeps the defaults and a bare number scales everything. "time=2,memory=0.5"
// doubles seconds and seconds_per_mb, halves value_bytes and memory_bytes, and leaves the command
// budget alone.
EvalLimits EvalLimits::FromSetting(const std::string& setting) {
  EvalLimits l;
  if (setting.empty()) return l;
  auto bad = [&]() {
    Fatal("Invalid WENDLE_EVAL_LIMITS value: \"" + setting +
          "\" (a factor for every limit, or time=, commands= and memory= factors joined by commas)");
  };
  auto factor = [&](const std::string& text) {
    size_t used = 0;
    double f = 0;
    try {
      f = std::stod(text, &used);
    } catch (const std::exception&) {
      bad();
    }
    // The length check rejects trailing text such as "2x". Writing !(f > 0) also rejects NaN,
    // which f <= 0 would let through, and the upper bound rejects infinity.
    if (used != text.size() || !(f > 0) || f > 1e6) bad();
    return f;
  };
  if (setting.find('=') == std::string::npos) return l.Scaled(factor(setting));
  size_t start = 0;
  // With "<=", a trailing comma still yields one last, empty item, which is rejected for having no
  // "=". A kind given twice multiplies: "time=2,time=3" makes the time limits six times as large.
  while (start <= setting.size()) {
    size_t comma = setting.find(',', start);
    std::string item = setting.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t eq = item.find('=');
    if (eq == std::string::npos) bad();
    std::string kind = item.substr(0, eq);
    double f = factor(item.substr(eq + 1));
    if (kind == "time") {
      l.seconds *= f;
      l.seconds_per_mb *= f;
    } else if (kind == "commands") {
      l.commands *= f;
      l.commands_per_byte *= f;
    } else if (kind == "memory") {
      l.value_bytes *= f;
      l.memory_bytes *= f;
    } else {
      bad();
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return l;
}

// The host interpreter and the retired children left at the end of the
// process: still reachable, so that leak checkers see what they hold as in
// use.
Tcl_Interp* left_at_exit = nullptr;
std::vector<Tcl_Interp*>* retired_at_exit = nullptr;

Host::Host() = default;

Host::~Host() {
  if (leave_at_exit_) {
    if (interp_) {
      for (int type : {TCL_STDOUT, TCL_STDERR}) {
        if (Tcl_Channel channel = Tcl_GetStdChannel(type)) Tcl_Flush(channel);
      }
      left_at_exit = interp_.release();
    }
    if (!retired_.empty()) retired_at_exit = new std::vector<Tcl_Interp*>(std::move(retired_));
    return;
  }
  DeleteRetired();
}

Tcl_Interp* Host::interp() {
  if (!interp_) {
    InitLibrary();
    interp_.reset(Tcl_CreateInterp());
  }
  return interp_.get();
}

Tcl_Interp* Host::initialized() {
  Tcl_Interp* in = interp();
  if (!initialized_) {
    // The flag is set only after success, so a failed load is tried again on the next call.
    if (Tcl_Init(in) != TCL_OK) throw FailureFrom(in);
    initialized_ = true;
  }
  return in;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
int Lower(char c) { return IsUpper(c) ? c + ('a' - 'A') : c; }

}  // namespace

// Tcl's own algorithm, step for step, where every character is one byte:
// case is ignored but for the first difference in it, and runs of digits
// compare as numbers, more leading zeros sorting later as a last resort.
int AsciiDictCompare(const char* left, const char* right) {
  int diff = 0, secondary = 0;
  while (true) {
    if (IsDigit(*right) && IsDigit(*left)) {
      int zeros = 0;
      while (*right == '0' && IsDigit(right[1])) {
        ++right;
        --zeros;
      }
      while (*left == '0' && IsDigit(left[1])) {
        ++left;
        ++zeros;
      }
      if (secondary == 0) secondary = zeros;
      // The longer number is the larger; of two as long, the first digit
      // that differs tells.
      diff = 0;
      while (true) {
        if (diff == 0) diff = *left - *right;
        ++right;
        ++left;
        if (!IsDigit(*right)) {
          if (IsDigit(*left)) return 1;
          if (diff != 0) return diff;
          break;
        }
        if (!IsDigit(*left)) return -1;
      }
      continue;
    }
    if (*left == '\0' || *right == '\0') {
      diff = *left - *right;
      break;
    }
    const char l = *left++, r = *right++;
    diff = Lower(l) - Lower(r);
    if (diff) return diff;
    if (secondary == 0) {
      if (IsUpper(l) && IsLower(r)) secondary = -1;
      else if (IsUpper(r) && IsLower(l)) secondary = 1;
    }
  }
  return diff == 0 ? secondary : diff;
}

bool IsPlainAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) - 1u >= 127u) return false;
  return true;
}

std::vector<std::string> Host::DictSort(std::vector<std::string> items) {
  if (std::all_of(items.begin(), items.end(), [](const std::string& s) { return IsPlainAscii(s); })) {
    std::sort(items.begin(), items.end(),
              [](const std::string& a, const std::string& b) { return AsciiDictCompare(a.c_str(), b.c_str()) < 0; });
    return items;
  }
  return ListSplit(Invoke(interp(), {"lsort", "-dictionary", ListQuote(items)}));
}

std::vector<size_t> Host::DictOrder(const std::vector<std::string>& items) {
  std::vector<size_t> order(items.size());
  if (std::all_of(items.begin(), items.end(), [](const std::string& s) { return IsPlainAscii(s); })) {
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Equal items keep their order, as in Tcl's merge sort.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const int c = AsciiDictCompare(items[a].c_str(), items[b].c_str());
      return c < 0 || (c == 0 && a < b);
    });
    return order;
  }
  const std::vector<std::string> indices = ListSplit(Invoke(interp(), {"lsort", "-dictionary", "-indices", ListQuote(items)}));
  for (size_t i = 0; i < order.size(); ++i) order[i] = std::stoul(indices[i]);
  return order;
}

bool Host::VSatisfies(const std::string& version, const std::string& requirement) {
  // Tcl's rule ties a plain requirement to its major version: 1.4 satisfies 1.2, but 2.0 does not.
  // A malformed version is thrown as a Failure.
  return Invoke(interp(), {"package", "vsatisfies", version, requirement}) == "1";
}

int Host::VCompare(const std::string& a, const std::string& b) {
  // The result is -1, 0 or 1. Parts are compared as numbers, so 1.10 against 1.9 gives 1.
  return std::stoi(Invoke(interp(), {"package", "vcompare", a, b}));
}

namespace {

// Tcl reads file names in the system encoding, and ours are the bytes the
// file system gives.  Paths and patterns go to glob decoded and the matches
// come back encoded, so that a name outside ASCII names its file in every
// locale (in a UTF-8 one, every name that is UTF-8).
std::string Decoded(const std::string& native) {
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(nullptr, native.data(), static_cast<int>(native.size()), &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

// Whether the system encoding gives ASCII its own bytes, as nearly all do:
// names of ASCII alone then need no conversion.
bool AsciiIsItself() {
  static const bool same = [] {
    std::string ascii;
    for (char c = 1; c > 0 && c < 127; ++c) ascii += c;
    ascii += '\x7f';
    Tcl_DString ds;
    Tcl_UtfToExternalDString(nullptr, ascii.data(), static_cast<int>(ascii.size()), &ds);
    const bool equal = std::string(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds))) == ascii;
    Tcl_DStringFree(&ds);
    return equal;
  }();
  return same;
}

std::vector<std::string> Encoded(std::vector<std::string> names) {
  const bool ascii_is_itself = AsciiIsItself();
  for (auto& name : names) {
    if (ascii_is_itself && IsPlainAscii(name)) continue;
    Tcl_DString ds;
    Tcl_UtfToExternalDString(nullptr, name.data(), static_cast<int>(name.size()), &ds);
    name.assign(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
  }
  return names;
}

}  // namespace

std::string FileNameText(const std::string& native) {
  InitLibrary();  // which sets the system encoding
  return AsciiIsItself() && IsPlainAscii(native) ? native : Decoded(native);
}

std::vector<std::string> Host::GlobTails(const std::string& dir, const std::string& pattern) {
  InitLibrary();  // the library is set up before anything is decoded
  return Encoded(ListSplit(
      Invoke(interp(), {"glob", "-nocomplain", "-directory", Decoded(dir), "-tails", "--", Decoded(pattern)})));
}

std::string Host::ClockFormat(std::int64_t seconds, const std::string& format) {
  if (auto native = NativeClockFormat(seconds, format)) return *native;
  // This fallback needs the initialized interpreter, because Tcl implements [clock] partly in its
  // script library.
  return Invoke(initialized(), {"clock", "format", std::to_string(seconds), "-format", format});
}

std::string Host::FilePart(PathPart part, const std::string& path) {
  InitLibrary();
  static constexpr const char* kCommands[] = {"dirname", "tail", "rootname"};
  const char* command = kCommands[static_cast<int>(part)];
  if (path.find('\0') != std::string::npos) return Invoke(interp(), {"file", command, path});
  if (part == PathPart::kRootname) {
    // The extension starts at the last dot after the last separator.
    const size_t dot = path.rfind('.');
    const size_t sep = path.rfind('/');
    if (dot == std::string::npos || (sep != std::string::npos && sep > dot)) return path;
    return path.substr(0, dot);
  }
  Obj given(path);
  int count = 0;
  Obj split(Tcl_FSSplitPath(given.get(), &count));
  if (count == 1 && path[0] == '~') return Invoke(interp(), {"file", command, path});
  const bool relative = Tcl_FSGetPathType(given.get()) == TCL_PATH_RELATIVE;
  Tcl_Obj* element = nullptr;
  if (part == PathPart::kTail) {
    // The last element, unless it is all there is and the root of an
    // absolute path.
    if (count == 0 || (count == 1 && !relative)) return "";
    Tcl_ListObjIndex(nullptr, split.get(), count - 1, &element);
    return ToString(element);
  }
  // All but the last element; of one, itself where it is a root, else ".".
  if (count > 1) return Obj(Tcl_FSJoinPath(split.get(), count - 1)).str();
  if (count == 0 || relative) return ".";
  Tcl_ListObjIndex(nullptr, split.get(), 0, &element);
  return ToString(element);
}

std::string Host::PlatformId() {
  // The answer is kept, so the package is loaded and asked once; an empty platform_ means it has
  // not been asked yet.
  if (platform_.empty()) platform_ = Eval(initialized(), "package require platform; platform::identify");
  return platform_;
}

// The counter only goes up, so a new child cannot clash with a finished one that still exists
// under its old name.
std::string Host::NewChildName() { return "child" + std::to_string(++children_); }

void Host::Retire(Tcl_Interp* child) { retired_.push_back(child); }

void Host::DeleteRetired() {
  // Each was preserved, then deleted: the release tears it down.
  for (Tcl_Interp* child : retired_) Tcl_Release(child);
  // Clearing the list keeps a later call, such as the destructor's, from releasing the same child
  // twice.
  retired_.clear();
}

}  // namespace wendle::tcl
