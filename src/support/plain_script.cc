#include "support/plain_script.h"

namespace wendle {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Characters that end a bare word or give it a meaning of its own; a bare
// word here holds none of them (a '"' or ']' inside one would be literal to
// Tcl, but such words are rare enough to leave to it).
bool Special(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
    case '\\': case '$': case '[': case ']': case '{': case '}': case '"': case ';':
      return true;
    default:
      return false;
  }
}

// Strict UTF-8 of U+0001 to U+FFFF, without surrogates or a byte order mark:
// what Tcl's utf-8 decoding hands back byte for byte.  Control characters
// other than tab and newline (and the end-of-file character that stops
// [source]) are left to Tcl as well.
bool PlainText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n') return false;
      if (c == 0x7f) return false;
      ++i;
      continue;
    }
    size_t n = c >= 0xe0 ? 3 : 2;
    if (c < 0xc2 || c >= 0xf0 || i + n > s.size()) return false;
    unsigned cp = c & (n == 2 ? 0x1f : 0x0f);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3f);
    }
    if (n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfeff)) return false;
    i += n;
  }
  return true;
}

class Reader {
 public:
  Reader(std::string_view text, PlainScriptForm form) : s_(text), form_(form) {}

  std::optional<std::vector<std::vector<std::string>>> Read() {
    std::vector<std::vector<std::string>> commands;
    while (pos_ < s_.size()) {
      SkipBlanks();
      if (AtLineEnd()) {
        ++pos_;
        continue;
      }
      if (pos_ >= s_.size()) break;
      if (s_[pos_] == '#') {
        size_t end = s_.find('\n', pos_);
        if (end == std::string_view::npos) end = s_.size();
        if (s_[end - 1] == '\\') return std::nullopt;  // the comment goes on
        pos_ = end;
        continue;
      }
      std::vector<std::string> words;
      while (pos_ < s_.size() && !AtLineEnd()) {
        auto word = Word();
        if (!word) return std::nullopt;
        words.push_back(std::move(*word));
        SkipBlanks();
      }
      commands.push_back(std::move(words));
    }
    return commands;
  }

 private:
  void SkipBlanks() {
    while (pos_ < s_.size() && Blank(s_[pos_])) ++pos_;
  }
  bool AtLineEnd() const { return pos_ < s_.size() && s_[pos_] == '\n'; }
  // Where a word in braces or quotes has ended: what follows must end it.
  bool AtWordEnd() const { return pos_ >= s_.size() || Blank(s_[pos_]) || s_[pos_] == '\n'; }

  // A bare, braced or quoted word ending at a blank, a line end or the end.
  std::optional<std::string> Word() {
    size_t start = pos_;
    if (s_[pos_] == '{') {
      int depth = 1;
      for (++pos_; pos_ < s_.size() && depth > 0; ++pos_) {
        char c = s_[pos_];
        if (c == '\\') return std::nullopt;
        if (c == '{') ++depth;
        if (c == '}') --depth;
      }
      if (depth > 0 || !AtWordEnd()) return std::nullopt;
      return std::string(s_.substr(start + 1, pos_ - start - 2));
    }
    if (s_[pos_] == '"') {
      if (!form_.quoted_words) return std::nullopt;
      size_t end = s_.find_first_of("\"\\$[", pos_ + 1);
      if (end == std::string_view::npos || s_[end] != '"') return std::nullopt;
      pos_ = end + 1;
      if (!AtWordEnd()) return std::nullopt;
      return std::string(s_.substr(start + 1, end - start - 1));
    }
    while (pos_ < s_.size() && !Special(s_[pos_])) ++pos_;
    if (pos_ == start || !AtWordEnd()) return std::nullopt;
    return std::string(s_.substr(start, pos_ - start));
  }

  std::string_view s_;
  PlainScriptForm form_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<std::vector<std::string>>> ReadPlainScript(std::string_view text, PlainScriptForm form) {
  if (!PlainText(text)) return std::nullopt;
  return Reader(text, form).Read();
}

}  // namespace wendle
