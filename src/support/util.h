// Small list, string, option and input-preparation helpers used everywhere.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wendle {

using Words = std::vector<std::string>;

/// The greatest argument count of a command that takes any number.
inline constexpr int kNoLimit = -1;

/// Number of characters (UTF-8 code points) in a text.
size_t CharLength(const std::string& text);
/// The text padded with blanks on the right to width characters.
std::string PadRight(const std::string& text, size_t width);
/// Length in characters of the longest element; 0 for none.
size_t LmaxLen(const Words& list);
/// Appends each value not yet in the list; returns the list.
Words& Ladd(Words& list, const Words& values);
/// Removes the first occurrence of each value; returns the list.
Words& Ldelete(Words& list, const Words& values);
/// Removes and returns the first element; "" for an empty list.
std::string Lshift(Words& list);
/// key1 value1 key2 value2 ...; the shorter list is padded with "".
Words Interleave(const Words& keys, const Words& values);
/// True when the list has at least one element.
inline bool Got(const Words& list) { return !list.empty(); }

/// Moves a multi-line text to the left margin (leading blank lines and
/// trailing whitespace dropped, the first line's indent removed from each line).
std::string Outdent(const std::string& text);
/// Runs of whitespace become one blank; leading and trailing whitespace go.
std::string Tighten(const std::string& text);
/// Leading and trailing whitespace removed.
std::string Trim(const std::string& text);
/// The first two dot-separated components of a version ("8.6.1" -> "8.6").
std::string Verxy(const std::string& version);
/// Joins texts with a separator.
std::string Join(const Words& words, const std::string& sep);
/// Splits at every occurrence of a character (n separators give n+1 parts).
Words Split(const std::string& text, char sep);
/// True when text starts with prefix.
inline bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

/// Runs op: {"ok", result} when it succeeds, {code, message} when it fails.
Words CodeCatch(const std::function<std::string()>& op);

/// The option loop: takes options from the front of words and hands each to
/// handle, which may Lshift its value from words and returns false for an
/// unknown option (raised as INVALID "Unknown option: "<word>"").  In the
/// default mode the loop stops at the first word not starting with "-"; with
/// all set every word is taken as an option.
void ForOption(Words& words, const std::function<bool(const std::string& option)>& handle,
               bool all = false);

/// One input value prepared for use: trimmed on creation, then each check or
/// conversion applies in the order called.  Failures are INVALID.
class Prepare {
 public:
  Prepare(std::string name, const std::string& value);
  /// Non-empty, or "Input "<name>" requires a non-empty value."
  Prepare& Required();
  /// Letters, digits, "-", "." and "_" only, at least one.
  Prepare& File();
  /// Equal to one of the allowed values.
  Prepare& OneOf(const Words& allowed);
  /// A list whose every word is one of the allowed values.
  Prepare& ListOf(const Words& allowed);
  Prepare& TightenValue();
  Prepare& ToUpper();
  Prepare& ToLower();
  /// Passes the value through a validator, whose result becomes the value.
  Prepare& Type(const std::function<std::string(const std::string&)>& validate);
  const std::string& value() const { return value_; }
  operator const std::string&() const { return value_; }

 private:
  std::string name_;
  std::string value_;
};

}  // namespace wendle
