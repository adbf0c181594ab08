#include "delivery/sources.h"

namespace wendle::sources {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.' || c == '-';
}

// Where a word of the line ends: at white space or a character that closes
// or separates a command.
size_t WordEnd(const std::string& line, size_t at) {
  while (at < line.size() && !IsSpace(line[at]) && line[at] != ';' && line[at] != ']' && line[at] != '}') ++at;
  return at;
}

size_t SkipSpace(const std::string& line, size_t at) {
  while (at < line.size() && IsSpace(line[at])) ++at;
  return at;
}

// The word that starts at `at`, and moves `at` past it and the space after it.
std::string NextWord(const std::string& line, size_t& at) {
  size_t end = WordEnd(line, at);
  std::string word = line.substr(at, end - at);
  at = SkipSpace(line, end);
  return word;
}

// Whether the command that starts after the opener at `open` is the script
// of a catch: "catch {package ...}" or "catch [package ...]".
bool InCatch(const std::string& line, size_t open) {
  size_t end = open;
  while (end > 0 && IsSpace(line[end - 1])) --end;
  const std::string catch_word = "catch";
  if (end < catch_word.size() || line.compare(end - catch_word.size(), catch_word.size(), catch_word) != 0) return false;
  size_t start = end - catch_word.size();
  return start == 0 || !IsNameChar(line[start - 1]);
}

void ScanLine(const std::string& line, int number, std::vector<PackageCommand>& found) {
  size_t first = SkipSpace(line, 0);
  if (first < line.size() && line[first] == '#') return;
  const std::string package = "package";
  for (size_t at = line.find(package, first); at != std::string::npos; at = line.find(package, at + 1)) {
    // The word must begin a command and be followed by white space.
    size_t before = at;
    while (before > 0 && IsSpace(line[before - 1])) --before;
    bool starts = before == 0 || line[before - 1] == ';' || line[before - 1] == '[' || line[before - 1] == '{';
    size_t after = at + package.size();
    if (!starts || after >= line.size() || !IsSpace(line[after])) continue;
    size_t pos = SkipSpace(line, after);
    std::string sub = NextWord(line, pos);
    if (sub != "require" && sub != "provide" && sub != "ifneeded") continue;
    std::string name = NextWord(line, pos);
    if (sub == "require" && name == "-exact") name = NextWord(line, pos);
    if (name.empty() || name[0] == '-') continue;
    bool literal = true;
    for (char c : name) literal = literal && IsNameChar(c);
    if (!literal) continue;
    std::string version = NextWord(line, pos);
    if (version.empty() || version.find_first_not_of("0123456789.ab") != std::string::npos) version.clear();
    found.push_back({sub, name, number, before > 0 && InCatch(line, before - 1), version});
  }
}

}  // namespace

std::vector<PackageCommand> PackageCommands(const std::string& text) {
  std::vector<PackageCommand> found;
  int number = 1;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ScanLine(text.substr(start, end - start), number, found);
    ++number;
    start = end + 1;
  }
  return found;
}

}  // namespace wendle::sources
