#include "docs/macro.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "support/failure.h"
#include "support/files.h"

namespace wendle {

namespace {

struct ProcDef {
  const char* name;
  const char* args;
  const char* body;
};

// The local interpreter procedures: [do], and the template definer and
// substitution of the full-substitution style.
constexpr ProcDef kLocalProcs[] = {
    {"do", "script", R"tcl(
    uplevel #0 $script
    return
)tcl"},
    {"tsubst", "tsubstTemplate", R"tcl(
    if {[regexp {^(\s*)\|<--[^\n]*\n(.*)$} $tsubstTemplate -> tsubstLeader tsubstBody]} {
        set tsubstIndent [lindex [split $tsubstLeader \n] end]
        if {$tsubstIndent ne ""} {
            set tsubstLen [string length $tsubstIndent]
            set tsubstLines {}
            foreach tsubstLine [split $tsubstBody \n] {
                if {[string equal -length $tsubstLen $tsubstIndent $tsubstLine]} {
                    set tsubstLine [string range $tsubstLine $tsubstLen end]
                }
                lappend tsubstLines $tsubstLine
            }
            set tsubstBody [join $tsubstLines \n]
        }
        set tsubstTemplate $tsubstBody
    }
    return [uplevel 1 [list subst $tsubstTemplate]]
)tcl"},
    {"template", "args", R"tcl(
    if {[llength $args] < 3 || [llength $args] > 4} {
        return -code error -errorcode USER \
            {wrong # args: should be "template name arglist ?initbody? template"}
    }
    if {[llength $args] == 3 || [lindex $args 3] eq ""} {
        lassign $args name arglist text
        set initbody ""
    } else {
        lassign $args name arglist initbody text
    }
    uplevel 1 [list proc $name $arglist "$initbody\ntsubst [list $text]"]
    return
)tcl"},
};

constexpr const char* kMirrorArray = "::macro::context";

/// A table of the bytes of a set, for scans that test every byte of a text.
struct ByteSet {
  bool in[256] = {};
  constexpr explicit ByteSet(std::string_view chars) {
    for (char c : chars) in[static_cast<unsigned char>(c)] = true;
  }
  bool Any(std::string_view text) const {
    for (char c : text)
      if (in[static_cast<unsigned char>(c)]) return true;
    return false;
  }
};

/// What can leave a macro open: braces, quotes, brackets, backslashes,
/// comments and array indexes.
constexpr ByteSet kOpeners("{}[]\"\\#(");
constexpr ByteSet kOpenersButQuote("{}[]\\#(");
/// What can close or end what leaves a macro open.
constexpr ByteSet kClosers("\"{}[]()\\\n#$");
/// What keeps a macro from being one plain word that can be kept compiled.
constexpr ByteSet kNotWord("{}[]\"\\$;#");

/// What a bare plain word is made of: anything but a space, control
/// characters and what keeps it from being one (kNotWord).
struct WordBytes {
  bool in[256] = {};
  constexpr WordBytes() {
    for (int c = '!'; c < 256; ++c) in[c] = !kNotWord.in[c];
  }
};
constexpr WordBytes kInWord;

/// What may stand between the double quotes of a quoted word that Tcl
/// takes as it stands: anything but a quote, a substitution, a backslash
/// and control characters.
constexpr ByteSet kNotQuoted("\"$[\\");

/// Splits a macro that is one command of plain words, each one space from
/// the next: bare words holding nothing that Tcl would substitute or take as
/// a separator, and words in double quotes holding nothing that Tcl would
/// substitute.  Tcl's parser would take each word as it stands (less its
/// quotes).  False for anything else.
bool PlainWords(std::string_view text, std::vector<std::string_view>& words) {
  words.clear();
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  size_t i = 0;
  while (true) {
    if (text[i] == '"') {
      size_t close = i + 1;
      while (close < text.size() && text[close] != '"') {
        auto c = static_cast<unsigned char>(text[close]);
        if (c < ' ' || kNotQuoted.in[c]) return false;
        ++close;
      }
      if (close >= text.size()) return false;
      words.push_back(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      size_t start = i;
      while (i < text.size() && kInWord.in[static_cast<unsigned char>(text[i])]) ++i;
      if (i < text.size() && text[i] != ' ') return false;
      words.push_back(text.substr(start, i - start));
    }
    if (i == text.size()) return true;
    // One space, then the next word.
    if (text[i] != ' ' || i + 1 >= text.size() || text[i + 1] == ' ') return false;
    ++i;
  }
}

/// True when the text may hold more substitutions than Tcl's parser takes;
/// a text no longer than that limit cannot.
bool TooDeep(std::string_view text) {
  return text.size() > tcl::kMaxSubstitutions && tcl::CountSubstitutions(text) > tcl::kMaxSubstitutions;
}

/// The number of UTF-8 characters (lead bytes) in a text.
long CountChars(std::string_view text) {
  // Eight bytes at a time: a continuation byte is one whose top bits are 10.
  const char* p = text.data();
  size_t n = text.size(), i = 0;
  long continuation = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    std::uint64_t marks = (w & ~(w << 1) & 0x8080808080808080ULL) >> 7;
    continuation += static_cast<long>((marks * 0x0101010101010101ULL) >> 56);
  }
  for (; i < n; ++i) continuation += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  return static_cast<long>(n) - continuation;
}

/// Advances a location over a piece of text (characters are UTF-8 code points).
void Advance(Macro::Location& loc, std::string_view text) {
  size_t last = text.rfind('\n');
  if (last == std::string_view::npos) {
    long chars = CountChars(text);
    loc.ch += chars;
    loc.col += chars;
    return;
  }
  long lines = 0;
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(text.data() + text.size() - p)))); ++p)
    ++lines;
  long after = CountChars(text.substr(last + 1));
  loc.ch += CountChars(text.substr(0, last + 1)) + after;
  loc.line += lines;
  loc.col = after;
}

/// The byte length of the first n characters of a text.
size_t PrefixBytes(std::string_view text, size_t n) {
  size_t i = 0, seen = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == n) break;
      ++seen;
    }
    ++i;
  }
  return i;
}

/// A macro's text for an error message: cut from the end, a character at a
/// time, until it is at most 30 bytes long, with "..." when anything went.
std::string DisplayOf(std::string_view text) {
  if (text.size() <= 30) return std::string(text);
  size_t end = 30;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

std::string LocationList(const Macro::Location& loc) {
  return std::to_string(loc.ch) + " " + std::to_string(loc.line) + " " + std::to_string(loc.col);
}

[[gnu::noinline]] void RestoreNulsFrom(std::string& page, size_t from) {
  // In place: each pair becomes one byte, so the text only shrinks.
  size_t to = from;
  for (size_t i = from; i < page.size(); ++to) {
    if (page[i] == '\xC0' && i + 1 < page.size() && page[i + 1] == '\x80') {
      page[to] = '\0';
      i += 2;
    } else {
      page[to] = page[i++];
    }
  }
  page.resize(to);
}

/// Tcl holds a NUL character as the bytes C0 80 in its strings, and so do the
/// results of macros: a page gets the character itself.
void RestoreNuls(std::string& page) {
  const char* p = static_cast<const char*>(std::memchr(page.data(), '\xC0', page.size()));
  if (p) RestoreNulsFrom(page, static_cast<size_t>(p - page.data()));
}

[[noreturn]] void ExpanderError(const std::string& message) { throw Failure("NONE", message); }

long ToLong(const std::string& var, const std::string& value) {
  tcl::Obj obj(value);
  long n = 0;
  if (Tcl_GetLongFromObj(nullptr, obj.get(), &n) != TCL_OK)
    ExpanderError("expected integer but got \"" + value + "\"");
  return n;
}

// Context variables, with the location fields kept as numbers.
bool GetVar(const Macro::Location& loc, const std::map<std::string, std::string>& vars,
            const std::string& var, std::string& value) {
  if (var == "char") value = std::to_string(loc.ch);
  else if (var == "line") value = std::to_string(loc.line);
  else if (var == "col") value = std::to_string(loc.col);
  else {
    auto it = vars.find(var);
    if (it == vars.end()) return false;
    value = it->second;
  }
  return true;
}

void SetVar(Macro::Location& loc, std::map<std::string, std::string>& vars, const std::string& var,
            const std::string& value) {
  if (var == "char") loc.ch = ToLong(var, value);
  else if (var == "line") loc.line = ToLong(var, value);
  else if (var == "col") loc.col = ToLong(var, value);
  else vars[var] = value;
}

}  // namespace

/// A variable of the macro interpreter traced to follow a context variable.
struct Macro::Mirror {
  Macro* self;
  size_t depth;
  std::string var;
  std::string element;
  bool live;
};

Macro::Macro(tcl::Host& host) : host_(host) {
  contexts_.emplace_back();
  contexts_.back().name = ":0";
  Reset();
}

Macro::~Macro() {
  for (auto& c : contexts_) DropMirrors(c);
  for (Tcl_Obj* obj : spare_) Tcl_DecrRefCount(obj);
}

void Macro::SetCommands(const std::string& commands) { commands_ = SmartInterp::ParseCommands(commands); }

void Macro::SetPassCommand(std::function<void()> command) { passcommand_ = std::move(command); }

void Macro::SetBrackets(const std::string& lb, const std::string& rb) {
  lb_ = lb;
  rb_ = rb;
}

void Macro::AddMacroSet(MacroSet& set) {
  macrosets_.push_back(&set);
  // An interpreter as a Reset leaves it gets the set as a Reset would give it.
  if (pristine_) {
    set.Install(*this);
    pristine_ = true;
  }
}

void Macro::Reset() {
  for (auto& c : contexts_) DropMirrors(c);
  for (auto& slot : words_) slot = CachedName{};
  cached_words_ = 0;
  // What one document set for the expander must not reach the next one.
  errmode_ = "fail";
  textcmd_.clear();
  if (pristine_ && commands_ == current_) {
    // Nothing has used the interpreter since the last Reset made it, so it
    // is what a new one would be; only its limits start again.
    interp_->Bound(interp_->source(), 0);
    return;
  }
  interp_.reset();
  interp_ = std::make_unique<SmartInterp>(host_, commands_);
  CatchBackgroundErrors();
  current_ = commands_;
  DefineLocalMacros();
  for (MacroSet* set : macrosets_) set->Install(*this);
  pristine_ = true;
}

void Macro::CatchBackgroundErrors() {
  background_error_.clear();
  Tcl_Interp* in = interp_->interp();
  auto handler = [](ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) -> int {
    auto* self = static_cast<Macro*>(data);
    if (objc >= 2 && self->background_error_.empty())
      self->background_error_ = tcl::ToString(objv[1]) + " (\"after\" script)";
    return TCL_OK;
  };
  const char* name = "::tcl::WendleBackgroundError";
  Tcl_CreateObjCommand(in, name, handler, this, nullptr);
  interp_->SetBackgroundErrorHandler(name);
}

void Macro::DefineLocalMacros() {
  Ensemble("macro");
  SmartAlias("macro cpush", "name", 1, 1, [this](const Words& a) {
    CPush(a[0]);
    return std::string();
  });
  SmartAlias("macro cpop", "name", 1, 1, [this](const Words& a) { return CPop(a[0]); });
  SmartAlias("macro cappend", "text", 1, 1, [this](const Words& a) {
    CAppend(a[0]);
    return std::string();
  });
  SmartAlias("macro cis", "name", 1, 1,
             [this](const Words& a) { return std::string(CIs(a[0]) ? "1" : "0"); });
  SmartAlias("macro cname", "", 0, 0, [this](const Words&) { return CName(); });
  SmartAlias("macro cset", "varname value", 2, 2, [this](const Words& a) {
    CSet(a[0], a[1]);
    return a[1];
  });
  SmartAlias("macro cget", "varname", 1, 1, [this](const Words& a) { return CGet(a[0]); });
  SmartAlias("macro cvar", "varname", 1, 1, [this](const Words& a) { return CVar(a[0]); });
  SmartAlias("macro where", "", 0, 0, [this](const Words&) { return LocationList(Where()); });
  SmartAlias("macro lb", "?newbracket?", 0, 1,
             [this](const Words& a) { return Lb(a.empty() ? "" : a[0]); });
  SmartAlias("macro rb", "?newbracket?", 0, 1,
             [this](const Words& a) { return Rb(a.empty() ? "" : a[0]); });
  SmartAlias("macro errmode", "?newErrmode?", 0, 1,
             [this](const Words& a) { return ErrMode(a.empty() ? "" : a[0]); });
  SmartAlias("macro textcmd", "?newTextCmd?", 0, 1, [this](const Words& a) {
    if (!a.empty()) SetTextCmd(a[0]);
    return TextCmd();
  });
  SmartAlias("macro pass", "", 0, 0, [this](const Words&) { return std::to_string(Pass()); });
  SmartAlias("macro expandonce", "text", 1, 1, [this](const Words& a) { return ExpandOnce(a[0]); });
  SmartAlias("macro eval", "arg ?arg ...?", 1, -1, [this](const Words& a) {
    std::vector<tcl::Obj> objs;
    std::vector<Tcl_Obj*> objv;
    for (const auto& w : a) {
      objs.emplace_back(w);
      objv.push_back(objs.back().get());
    }
    tcl::Obj script(Tcl_ConcatObj(static_cast<int>(objv.size()), objv.data()));
    return Eval(script.str());
  });
  SmartAlias("macro proc", "name args body", 3, 3, [this](const Words& a) {
    Proc(a[0], a[1], a[2]);
    return std::string();
  });

  SmartAlias("expand", "text", 1, 1, [this](const Words& a) { return ExpandOnce(a[0]); });
  SmartAlias("pass", "", 0, 0, [this](const Words&) { return std::to_string(Pass()); });
  for (const ProcDef& p : kLocalProcs) Proc(p.name, p.args, p.body);
}

// ---------------------------------------------------------------------------
// Contexts

void Macro::CPush(const std::string& name) {
  contexts_.emplace_back();
  contexts_.back().name = name;
}

std::string Macro::CPop(const std::string& name) {
  if (contexts_.size() <= 1) ExpanderError("cpop underflow on '" + name + "'");
  if (Top().name != name) ExpanderError("cpop context mismatch: expected " + Top().name + ", got " + name);
  std::string text = std::move(Top().output);
  DropPending(contexts_.size() - 1);
  DropMirrors(Top());
  contexts_.pop_back();
  return text;
}

void Macro::CAppend(std::string_view text) { Top().output.append(text); }

bool Macro::CIs(const std::string& name) const { return Top().name == name; }

std::string Macro::CName() const { return Top().name; }

void Macro::CSet(const std::string& var, const std::string& value) {
  SetVar(Loc(contexts_.size() - 1), Top().vars, var, value);
}

std::string Macro::CGet(const std::string& var) const {
  std::string value;
  if (!GetVar(Loc(contexts_.size() - 1), Top().vars, var, value))
    ExpanderError("cget: " + var + " doesn't exist in this context (" + std::to_string(contexts_.size() - 1) +
                  ")");
  return value;
}

std::string Macro::CVar(const std::string& var) {
  pristine_ = false;
  std::string value = CGet(var);
  size_t depth = contexts_.size() - 1;
  std::string element = std::to_string(depth) + "," + var;
  std::string ref = std::string(kMirrorArray) + "(" + element + ")";
  Context& c = Top();
  for (const auto& m : c.mirrors)
    if (m->live && m->var == var) return ref;
  Tcl_Interp* in = interp_->interp();
  if (!Tcl_FindNamespace(in, "::macro", nullptr, 0)) Tcl_CreateNamespace(in, "::macro", nullptr, nullptr);
  if (!Tcl_SetVar2Ex(in, kMirrorArray, element.c_str(), tcl::NewString(value), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw tcl::FailureFrom(in);
  auto mirror = std::make_unique<Mirror>(Mirror{this, depth, var, element, true});
  Tcl_TraceVar2(in, kMirrorArray, element.c_str(),
                TCL_GLOBAL_ONLY | TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, &Macro::MirrorTrace,
                mirror.get());
  c.mirrors.push_back(std::move(mirror));
  return ref;
}

char* Macro::MirrorTrace(ClientData data, Tcl_Interp* interp, const char*, const char*, int flags) {
  auto* m = static_cast<Mirror*>(data);
  if (flags & TCL_TRACE_UNSETS) {
    m->live = false;
    return nullptr;
  }
  Context& c = m->self->contexts_[m->depth];
  Location& loc = m->self->Loc(m->depth);
  if (flags & TCL_TRACE_READS) {
    std::string value;
    if (GetVar(loc, c.vars, m->var, value))
      Tcl_SetVar2Ex(interp, kMirrorArray, m->element.c_str(), tcl::NewString(value), TCL_GLOBAL_ONLY);
  } else if (flags & TCL_TRACE_WRITES) {
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, kMirrorArray, m->element.c_str(), TCL_GLOBAL_ONLY);
    if (value) {
      try {
        SetVar(loc, c.vars, m->var, tcl::ToString(value));
      } catch (const Failure&) {
        return const_cast<char*>("expected integer");
      }
    }
  }
  return nullptr;
}

void Macro::DropMirrors(Context& context) {
  if (context.mirrors.empty()) return;
  Tcl_Interp* in = interp_ ? interp_->interp() : nullptr;
  for (auto& m : context.mirrors) {
    if (!m->live || !in) continue;
    Tcl_UntraceVar2(in, kMirrorArray, m->element.c_str(),
                    TCL_GLOBAL_ONLY | TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, &Macro::MirrorTrace,
                    m.get());
    Tcl_UnsetVar2(in, kMirrorArray, m->element.c_str(), TCL_GLOBAL_ONLY);
  }
  context.mirrors.clear();
}

void Macro::PopTo(size_t size) {
  DropPending(std::max<size_t>(size, 1));
  while (contexts_.size() > size) {
    DropMirrors(Top());
    contexts_.pop_back();
  }
  if (contexts_.size() == 1) {
    // Whatever macros left in the base context belongs to no expansion.
    DropMirrors(contexts_[0]);
    contexts_[0].output.clear();
    contexts_[0].vars.clear();
    DropPending(0);
    contexts_[0].loc = Location{};
  }
}

Macro::Location Macro::Where() const { return Loc(contexts_.size() - 1); }

void Macro::Move(std::string_view text) {
  size_t depth = contexts_.size() - 1;
  if (pending_.depth == depth && pending_.to == text.data()) {
    pending_.to += text.size();
    return;
  }
  Flush();
  pending_ = Pending{depth, text.data(), text.data() + text.size()};
}

void Macro::Flush() const {
  if (pending_.depth < contexts_.size())
    Advance(contexts_[pending_.depth].loc,
            std::string_view(pending_.from, static_cast<size_t>(pending_.to - pending_.from)));
  pending_ = Pending{};
}

Macro::Location& Macro::Loc(size_t depth) const {
  if (pending_.depth == depth) Flush();
  return contexts_[depth].loc;
}

Macro::Snapshot Macro::Mark() const {
  size_t depth = contexts_.size() - 1;
  return Snapshot{contexts_[depth].loc, pending_.depth == depth ? pending_ : Pending{}};
}

Macro::Location Macro::At(const Snapshot& snapshot) {
  Location loc = snapshot.loc;
  if (snapshot.pending.from)
    Advance(loc, std::string_view(snapshot.pending.from,
                                  static_cast<size_t>(snapshot.pending.to - snapshot.pending.from)));
  return loc;
}

void Macro::DropPending(size_t depth) {
  if (pending_.depth != SIZE_MAX && pending_.depth >= depth) pending_ = Pending{};
}

std::string Macro::Lb(const std::string& bracket) {
  if (!bracket.empty()) lb_ = bracket;
  return lb_;
}

std::string Macro::Rb(const std::string& bracket) {
  if (!bracket.empty()) rb_ = bracket;
  return rb_;
}

std::string Macro::ErrMode(const std::string& mode) {
  if (!mode.empty()) {
    if (mode != "macro" && mode != "nothing" && mode != "error" && mode != "fail")
      ExpanderError("errmode: Invalid error mode: " + mode);
    errmode_ = mode;
  }
  return errmode_;
}

// ---------------------------------------------------------------------------
// Interpreter

std::string Macro::Eval(const std::string& script) {
  pristine_ = false;
  return interp_->Eval(script);
}

SmartInterp& Macro::interp() {
  pristine_ = false;
  return *interp_;
}

void Macro::Proc(const std::string& name, const std::string& args, const std::string& body) {
  pristine_ = false;
  // With no commands, [proc] is hidden but still there for the host.
  if (current_ == SmartInterp::Commands::kNone) interp_->InvokeHidden({"proc", name, args, body});
  else interp_->Proc(name, args, body);
}

void Macro::FixedProc(const std::string& name, const std::string& text) {
  // Braced where braces take the text as it stands, as Tcl's list quoting
  // would not always have it.
  bool braced = text.find_first_of("{}\\") == std::string::npos;
  Proc(name, "", "return " + (braced ? "{" + text + "}" : tcl::QuoteElement(text)));
  NoteFixed(name, text);
}

void Macro::NoteFixed(const std::string& name, const std::string& text) { interp_->NoteFixed(name, text); }

void Macro::Alias(const std::string& name, const Words& target) {
  pristine_ = false;
  // [interp alias] of the host to it, made without a name in the host.
  Require(!target.empty(), "An alias needs a target command", "INVALID");
  std::vector<tcl::Obj> objs;
  std::vector<Tcl_Obj*> objv;
  for (size_t i = 1; i < target.size(); ++i) {
    objs.emplace_back(target[i]);
    objv.push_back(objs.back().get());
  }
  if (Tcl_CreateAliasObj(interp_->interp(), name.c_str(), host_.interp(), target[0].c_str(),
                         static_cast<int>(objv.size()), objv.data()) != TCL_OK)
    throw tcl::FailureFrom(interp_->interp());
}

void Macro::SmartAlias(const std::string& name, const std::string& syntax, int min, int max,
                       SmartInterp::HostOp op) {
  pristine_ = false;
  interp_->SmartAlias(name, syntax, min, max, std::move(op));
}

void Macro::Ensemble(const std::string& name) {
  pristine_ = false;
  interp_->Ensemble(name);
}

void Macro::Clone(const std::string& child_name, const std::string& host_name) {
  pristine_ = false;
  interp_->Clone(child_name, host_name);
}

// ---------------------------------------------------------------------------
// Expansion

Tcl_Obj* Macro::CachedWord(std::string_view text) {
  // The names of commands recur all through a page (<p>, </i>, <section>);
  // each is kept as one object, which keeps the command it resolved to.
  if (text.empty() || text.size() > kCachedWordBytes) return nullptr;
  // FNV-1a, into a table of kCachedWords slots probed in turn.
  std::uint32_t hash = 2166136261u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  for (size_t i = 0; i < kCachedWords; ++i) {
    CachedName& slot = words_[(hash + i) % kCachedWords];
    if (!slot.obj.get()) {
      // Half full is full: past that a miss probes too long.
      if (cached_words_ >= kCachedWords / 2) return nullptr;
      ++cached_words_;
      slot.text.assign(text);
      slot.obj = tcl::Obj(slot.text);
      return slot.obj.get();
    }
    if (slot.text == text) return slot.obj.get();
  }
  return nullptr;
}

bool Macro::Evaluate(Tcl_Obj* script, std::string_view text, std::string& result, bool split) {
  Tcl_Interp* in = interp_->interp();
  SmartInterp::Evaluating evaluating(*interp_);
  int code;
  Tcl_Obj* fixed = nullptr;
  {
    // The macro's own code runs under the allocation guard; what the host
    // does with its result afterwards does not.
    SmartInterp::Running running(interp_.get());
    if (script) {
      code = Tcl_EvalObjEx(in, script, TCL_EVAL_GLOBAL);
    } else if (split || PlainWords(text, plain_)) {
      // Nothing to parse: the words go to the command as they are.  The array
      // is this call's own, as macros evaluate text of their own meanwhile.
      constexpr size_t kFew = 8;
      Tcl_Obj* few[kFew];
      std::vector<Tcl_Obj*> many;
      Tcl_Obj** objv = few;
      if (plain_.size() > kFew) {
        many.resize(plain_.size());
        objv = many.data();
      }
      const size_t objc = plain_.size();
      for (size_t i = 0; i < objc; ++i) {
        std::string_view w = plain_[i];
        Tcl_Obj* obj = i == 0 ? CachedWord(w) : nullptr;
        if (obj) {
          Tcl_IncrRefCount(obj);
        } else if (!spare_.empty()) {
          obj = spare_.back();
          spare_.pop_back();
          Tcl_SetStringObj(obj, w.data(), static_cast<int>(w.size()));
        } else {
          obj = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
          Tcl_IncrRefCount(obj);
        }
        objv[i] = obj;
      }
      // A procedure that gives fixed text gives it without being called.
      fixed = objc == 1 ? interp_->Fixed(objv[0]) : nullptr;
      code = fixed ? TCL_OK : Tcl_EvalObjv(in, static_cast<int>(objc), objv, TCL_EVAL_GLOBAL);
      // A word that nothing holds any more serves a later macro.
      for (size_t i = 0; i < objc; ++i) {
        if (objv[i]->refCount == 1 && spare_.size() < kSpareWords) spare_.push_back(objv[i]);
        else Tcl_DecrRefCount(objv[i]);
      }
    } else if (TooDeep(text)) {
      // Nesting this deep would overflow Tcl's recursive parser.
      Tcl_SetObjResult(in, tcl::NewString("too many nested substitutions"));
      code = TCL_ERROR;
    } else {
      std::string copy;
      if (text.find('\0') != std::string_view::npos) {
        // Tcl holds a NUL character as the bytes C0 80 in its strings.
        for (char c : text) {
          if (c == '\0') copy.append("\xC0\x80");
          else copy.push_back(c);
        }
        text = copy;
      }
      if (text.find('{') != std::string_view::npos) {
        // A macro with a braced word, such as a loop's body, is compiled
        // whole, as Tcl compiles a script: its loops then count their
        // commands against the command limit as procedures' loops do.
        tcl::Obj script(Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
        code = Tcl_EvalObjEx(in, script.get(), TCL_EVAL_GLOBAL);
      } else {
        code = Tcl_EvalEx(in, text.data(), static_cast<int>(text.size()), TCL_EVAL_GLOBAL);
      }
    }
  }
  if (fixed) {
    // Nothing ran: the text is the result.
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(fixed, &length);
    CAppend(std::string_view(bytes, static_cast<size_t>(length)));
    return true;
  }
  // A limit that is hit ends the expansion whatever the error mode: the
  // interpreter can run nothing more.
  interp_->CheckLimits();
  if (!background_error_.empty()) {
    // An [after] callback that failed in this macro's event loop is this
    // macro's error, unless the macro failed itself.
    if (code != TCL_ERROR) {
      Tcl_SetObjResult(in, tcl::NewString(background_error_));
      code = TCL_ERROR;
    }
    background_error_.clear();
  }
  if (code == TCL_RETURN) {
    // A [return] at the top of a macro: take the code it asks for, as a
    // procedure body would.
    tcl::Obj options(Tcl_GetReturnOptions(in, code));
    Tcl_Obj* value = nullptr;
    int level = 1, inner = TCL_OK;
    tcl::Obj level_key("-level"), code_key("-code");
    if (Tcl_DictObjGet(nullptr, options.get(), level_key.get(), &value) == TCL_OK && value)
      Tcl_GetIntFromObj(nullptr, value, &level);
    if (Tcl_DictObjGet(nullptr, options.get(), code_key.get(), &value) == TCL_OK && value)
      Tcl_GetIntFromObj(nullptr, value, &inner);
    if (level <= 1) code = inner;
  }
  switch (code) {
    case TCL_OK:
    case TCL_RETURN: {
      int length = 0;
      const char* bytes = Tcl_GetStringFromObj(Tcl_GetObjResult(in), &length);
      CAppend(std::string_view(bytes, static_cast<size_t>(length)));
      Tcl_ResetResult(in);
      return true;
    }
    case TCL_ERROR:
      result = tcl::ToString(Tcl_GetObjResult(in));
      break;
    case TCL_BREAK:
      result = "invoked \"break\" outside of a loop";
      break;
    case TCL_CONTINUE:
      result = "invoked \"continue\" outside of a loop";
      break;
    default:
      result = "command returned bad code: " + std::to_string(code);
      break;
  }
  Tcl_ResetResult(in);
  return false;
}

void Macro::HandleError(const std::string& title, std::string_view command, const std::string& message,
                        const Location& at) {
  if (errmode_ == "nothing") return;
  if (errmode_ == "macro") {
    CAppend(lb_);
    CAppend(command);
    CAppend(rb_);
    return;
  }
  std::string display = DisplayOf(command);
  std::string where = "Error in " + title + " at line " + std::to_string(at.line) + ", column " +
                      std::to_string(at.col) + ":\n";
  if (errmode_ == "error") {
    CAppend("\n=================================\n*** " + where + "*** " + lb_ + display + rb_ + "\n--> " +
            message + "\n=================================\n");
    return;
  }
  std::string text = where + lb_ + display + rb_ + "\n--> " + message;
  // A macro that fails, one left open, or plain text that the text command
  // fails on: each is an error in the document, which its writer mends.
  throw Failure("SYNTAX", text);
}

bool MacroComplete(std::string_view body, std::string& buffer) {
  // Without braces, quotes, brackets, backslashes, comments and array
  // indexes nothing can be left open: the common macro needs no parse.
  if (!kOpeners.Any(body)) return true;
  // Tcl's parser recurses on nested substitutions; a macro nested deeper than
  // it can take ends here, and its evaluation reports why.
  if (TooDeep(body)) return true;
  // With quotes the only thing that can leave it open, it is complete unless
  // a word opened by a quote is never closed, or something other than a
  // separator follows a closing quote (an error, which ends it too).
  if (!kOpenersButQuote.Any(body)) {
    auto separator = [](char c) {
      return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == ';';
    };
    bool word_start = true;
    for (size_t i = 0; i < body.size(); ++i) {
      if (separator(body[i])) {
        word_start = true;
      } else if (word_start && body[i] == '"') {
        size_t close = body.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
        if (i + 1 < body.size() && !separator(body[i + 1])) return true;
      } else {
        word_start = false;
      }
    }
    return true;
  }
  buffer.assign("puts [");
  if (body.find('\0') == std::string_view::npos) {
    buffer.append(body);
  } else {
    for (char c : body) {
      // Tcl holds a NUL character as the bytes C0 80 in its strings.
      if (c == '\0') buffer.append("\xC0\x80");
      else buffer.push_back(c);
    }
  }
  buffer.push_back(']');
  return Tcl_CommandComplete(buffer.c_str()) != 0;
}

std::string Macro::ExpandText(std::string_view input, std::string* room) {
  pristine_ = false;
  // Finding where a macro ends is the document's work as much as running it
  // is (a long macro may be parsed again at each right bracket): the same
  // limits watch it.
  SmartInterp::Evaluating watched(*interp_);
  const size_t base = contexts_.size();
  const std::string saved_lb = lb_, saved_rb = rb_;
  // Pending text always lies in the input of the innermost expansion.
  Flush();
  CPush("expand");
  Top().vars["lb"] = lb_;
  Top().vars["rb"] = rb_;
  // Pages grow by about half over their sources; room for that saves a
  // reallocation that would briefly hold the output twice.
  // A buffer handed in has its pages in place already.
  if (room) {
    room->clear();
    Top().output = std::move(*room);
  }
  Top().output.reserve(input.size() + input.size() / 2);
  std::string buffer;
  try {
    size_t pos = 0;
    while (pos < input.size()) {
      size_t lbpos = lb_.empty() ? std::string_view::npos : input.find(lb_, pos);
      if (lbpos == std::string_view::npos) lbpos = input.size();
      if (lbpos > pos) {
        std::string_view plain = input.substr(pos, lbpos - pos);
        if (!textcmd_.empty()) {
          Snapshot at = Mark();
          tcl::Obj command(textcmd_);
          Tcl_Interp* in = interp_->interp();
          if (Tcl_ListObjAppendElement(in, command.get(), Tcl_NewStringObj(plain.data(), static_cast<int>(plain.size()))) != TCL_OK)
            throw tcl::FailureFrom(in);
          std::string result;
          if (!Evaluate(command.get(), {}, result)) {
            HandleError("plain text", command.str(), result, At(at));
            CAppend(plain);
          }
        } else {
          CAppend(plain);
        }
        Move(plain);
        pos = lbpos;
        if (pos >= input.size()) break;
      }

      // A macro: it ends at the first right bracket that makes it complete.
      const size_t start = pos;
      // The brackets hold while the end is looked for: nothing runs meanwhile.
      const std::string_view lb = lb_, rb = rb_;
      size_t scan = start + lb.size();
      size_t end = std::string_view::npos;
      std::string_view body;
      // The end of the last body found incomplete, where text added to it
      // cannot complete it unless it holds a closer: Tcl's parser leaves a
      // command open only for a quote, brace, bracket or parenthesis not yet
      // closed or a comment not yet ended.  Not so after a backslash (which
      // takes the next character) or right after a closing brace or quote
      // (where more text is an error, and so complete).
      size_t open_to = std::string_view::npos;
      bool split = false;
      while (scan < input.size()) {
        size_t r = rb.empty() ? std::string_view::npos : input.find(rb, scan);
        size_t stop = r == std::string_view::npos ? input.size() : r + rb.size();
        scan = stop;
        if (stop - start < rb.size() || input.compare(stop - rb.size(), rb.size(), rb) != 0) break;
        size_t from = start + lb.size(), to = stop - rb.size();
        body = to > from ? input.substr(from, to - from) : std::string_view();
        if (open_to != std::string_view::npos && !kClosers.Any(input.substr(open_to, to - open_to))) continue;
        // Plain words are a complete command, split for the evaluation.
        if (PlainWords(body, plain_)) {
          end = stop;
          split = true;
          break;
        }
        if (MacroComplete(body, buffer)) {
          end = stop;
          break;
        }
        bool settled = !body.empty() && body.find('\\') == std::string_view::npos && body.back() != '}' && body.back() != '"';
        open_to = settled ? to : std::string_view::npos;
      }
      if (end == std::string_view::npos) {
        std::string_view text = input.substr(start);
        std::string shown(text);
        if (CharLength(shown) > 40) shown = std::string(text.substr(0, PrefixBytes(text, 40))) + "...\n";
        pos = input.size();
        HandleError("reading macro", "", "Unexpected EOF in macro:\n" + shown, Loc(contexts_.size() - 1));
        continue;
      }

      Snapshot at = Mark();
      std::string result;
      pos = end;
      if (Evaluate(nullptr, body, result, split)) {
        Move(input.substr(start, end - start));
      } else {
        HandleError("macro", body, result, At(at));
      }
    }

    if (contexts_.size() > base + 1) {
      size_t n = contexts_.size() - base - 1;
      Words names;
      for (size_t i = base + 1; i < contexts_.size(); ++i) names.push_back(contexts_[i].name);
      throw Failure("SYNTAX", std::string(n == 1 ? "The following context pushed by the macros was not popped: "
                                                 : "The following contexts pushed by the macros were not popped: ") +
                                  Join(names, ",") + ".");
    }
    if (contexts_.size() < base + 1) {
      size_t n = base + 1 - contexts_.size();
      throw Failure("SYNTAX", "The macros popped " + std::to_string(n) + " more " +
                                  (n == 1 ? "context" : "contexts") + " than they had pushed.");
    }
    Flush();
    lb_ = saved_lb;
    rb_ = saved_rb;
    std::string output = CPop("expand");
    PopTo(contexts_.size());
    return output;
  } catch (...) {
    Flush();
    PopTo(std::min(base, contexts_.size()));
    lb_ = saved_lb;
    rb_ = saved_rb;
    throw;
  }
}

std::string Macro::ExpandOnce(std::string_view text) { return ExpandText(text); }

std::string Macro::Expand(std::string_view text) {
  struct PassReset {
    int& pass;
    ~PassReset() { pass = 1; }
  } reset{pass_};
  pass_ = 1;
  // The first pass's page is not kept, but its buffer is, for the second.
  std::string first = ExpandText(text);
  if (passcommand_) passcommand_();
  pass_ = 2;
  std::string page = ExpandText(text, &first);
  RestoreNuls(page);
  return page;
}

std::string Macro::ExpandFile(const std::string& path, const Disk& disk) {
  std::string text = ReadFile(path, disk);
  pristine_ = false;
  interp_->Bound(path, text.size());
  return Expand(text);
}

}  // namespace wendle
