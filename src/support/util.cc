/*
 * Helpers for word lists, white space, versions and options, and the Prepare chain that checks
 * input values. Outdent, Tighten and Trim share one notion of white space, IsSpace. Prepare trims
 * its value once; each later step works on what the steps before it left, and returns the same
 * object or ends the chain by throwing. ForOption consumes the caller's list through Lshift, which
 * its handler can use as well.
 */
#include "support/util.h"

#include <algorithm>
#include <cctype>

#include "support/failure.h"
#include "support/tcl.h"

namespace wendle {

size_t CharLength(const std::string& text) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é" (C3 A9)
  // counts once.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string PadRight(const std::string& text, size_t width) {
  size_t len = CharLength(text);
  return len >= width ? text : text + std::string(width - len, ' ');
}

size_t LmaxLen(const Words& list) {
  size_t n = 0;
  for (const auto& s : list) n = std::max(n, CharLength(s));
  return n;
}

Words& Ladd(Words& list, const Words& values) {
  // The search covers values appended earlier in this loop, so a duplicate within values is added
  // once.
  for (const auto& v : values)
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
  return list;
}

Words& Ldelete(Words& list, const Words& values) {
  for (const auto& v : values) {
    // Only one occurrence goes for each entry in values; naming a value twice removes two.
    auto it = std::find(list.begin(), list.end(), v);
    if (it != list.end()) list.erase(it);
  }
  return list;
}

std::string Lshift(Words& list) {
  if (list.empty()) return "";
  std::string first = std::move(list.front());
  list.erase(list.begin());
  return first;
}

Words Interleave(const Words& keys, const Words& values) {
  Words out;
  size_t n = std::max(keys.size(), values.size());
  for (size_t i = 0; i < n; ++i) {
    out.push_back(i < keys.size() ? keys[i] : "");
    out.push_back(i < values.size() ? values[i] : "");
  }
  return out;
}

namespace {
// The cast matters because isspace is undefined for negative values, which bytes above 127 are
// where char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string Outdent(const std::string& text) {
  size_t first = 0;
  while (first < text.size() && IsSpace(text[first])) ++first;
  if (first == text.size()) return "";
  // Drop the blank lines before the first non-blank character.
  size_t nl = text.rfind('\n', first);
  // Starts after the last newline before the first visible character, which drops blank lines but
  // keeps that line's indent.
  size_t start = (nl == std::string::npos) ? 0 : nl + 1;
  size_t end = text.size();
  while (end > start && IsSpace(text[end - 1])) --end;
  std::string body = text.substr(start, end - start);
  // For "\n    a\n  b\n      c\n" the leader is four blanks: "a" loses them, "  b" lacks them and
  // stays, and "c" keeps two.
  std::string leader = body.substr(0, first - start);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t eol = body.find('\n', pos);
    std::string line = body.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (!leader.empty() && StartsWith(line, leader)) line.erase(0, leader.size());
    out += line;
    if (eol == std::string::npos) break;
    out += '\n';
    pos = eol + 1;
  }
  return out;
}

std::string Tighten(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (IsSpace(c)) {
      space = true;
    } else {
      // A blank is written only once a visible character follows earlier output, so runs at either
      // end vanish: " a \n b " gives "a b".
      if (space && !out.empty()) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string Verxy(const std::string& version) {
  Words parts = Split(version, '.');
  if (parts.size() < 2) return version;
  return parts[0] + "." + parts[1];
}

std::string Join(const Words& words, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += sep;
    out += words[i];
  }
  return out;
}

Words Split(const std::string& text, char sep) {
  Words out;
  size_t pos = 0;
  while (true) {
    size_t next = text.find(sep, pos);
    // The rest is added even when empty, so "a." split at "." gives "a" and "", and an empty text
    // gives one empty word.
    if (next == std::string::npos) {
      out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
}

Words CodeCatch(const std::function<std::string()>& op) {
  try {
    return {"ok", op()};
  } catch (const Failure& f) {
    return {f.code(), f.message()};
  }
}

void ForOption(Words& words, const std::function<bool(const std::string&)>& handle, bool all) {
  while (!words.empty() && (all || StartsWith(words.front(), "-"))) {
    // The option leaves the list before handle runs, so handle finds the option's value at the
    // front; a value it shifts off, even "-5", is not taken for an option.
    std::string option = Lshift(words);
    if (!handle(option)) Invalid("Unknown option: \"" + option + "\"");
  }
}

Prepare::Prepare(std::string name, const std::string& value)
    : name_(std::move(name)), value_(Trim(value)) {}

Prepare& Prepare::Required() {
  Require(!value_.empty(), "Input \"" + name_ + "\" requires a non-empty value.");
  return *this;
}

Prepare& Prepare::File() {
  tcl::InitLibrary();
  // An empty value never enters the loop, so it has to fail here.
  bool ok = !value_.empty();
  const char* p = value_.c_str();
  const char* end = p + value_.size();
  while (ok && p < end) {
    Tcl_UniChar ch = 0;
    // Advances by whole characters, not bytes, so letters outside ASCII pass as well.
    p += Tcl_UtfToUniChar(p, &ch);
    ok = Tcl_UniCharIsAlnum(ch) || ch == '-' || ch == '.' || ch == '_';
  }
  Require(ok, "Input \"" + name_ + "\" contains illegal characters or whitespace: \"" + value_ + "\"");
  return *this;
}

Prepare& Prepare::OneOf(const Words& allowed) {
  Require(std::find(allowed.begin(), allowed.end(), value_) != allowed.end(),
          "Input \"" + name_ + "\" is not one of (" + Join(allowed, ", ") + "): \"" + value_ + "\"");
  return *this;
}

Prepare& Prepare::ListOf(const Words& allowed) {
  std::string message =
      "Input \"" + name_ + "\" isn't a list of (" + Join(allowed, ", ") + "): \"" + value_ + "\"";
  Words items;
  try {
    items = tcl::ListSplit(value_);
  } catch (const Failure&) {
    // Tcl's own message for a malformed list gives way to the one used for a word that is not
    // allowed.
    Invalid(message);
  }
  // An empty list passes; chain Required to refuse it.
  for (const auto& w : items)
    Require(std::find(allowed.begin(), allowed.end(), w) != allowed.end(), message);
  return *this;
}

Prepare& Prepare::TightenValue() {
  value_ = Tighten(value_);
  return *this;
}

Prepare& Prepare::ToUpper() {
  for (auto& c : value_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}

Prepare& Prepare::ToLower() {
  for (auto& c : value_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *this;
}

Prepare& Prepare::Type(const std::function<std::string(const std::string&)>& validate) {
  value_ = validate(value_);
  return *this;
}

}  // namespace wendle
