#include "support/glob.h"

#include <cerrno>

#include "support/failure.h"
#include "support/files.h"
#include "support/tcl.h"

namespace wendle {

namespace {

// Moves at to the first match character of s before end that is neither
// backslash-quoted nor inside braces; to end when there is none.
bool SkipTo(const std::string& s, size_t& at, size_t end, char match) {
  bool quoted = false;
  int level = 0;
  for (; at < end; ++at) {
    char c = s[at];
    if (quoted) {
      quoted = false;
      continue;
    }
    if (level == 0 && c == match) return true;
    if (c == '{') ++level;
    else if (c == '}') --level;
    else if (c == '\\') quoted = true;
  }
  return false;
}

std::string Join(const std::string& tail, const std::string& name) { return tail.empty() ? name : tail + "/" + name; }

// Walks a pattern down from the directory a component at a time, as Tcl's
// glob does: braces are expanded in the component they begin in, a component
// with matching characters is matched against a listing, and a plain one is
// joined as it is.
class Globber {
 public:
  Globber(const Disk& disk, const std::string& dir, const std::string& pattern)
      : disk_(disk), dir_(dir), pattern_(pattern) {}

  /// Adds the matches of pattern below tail, the path reached so far.
  void Match(const std::string& tail, std::string pattern) {
    size_t start = 0;
    while (start < pattern.size()) {
      if (pattern[start] == '/') ++start;
      else if (pattern[start] == '\\' && start + 1 < pattern.size() && pattern[start + 1] == '/') start += 2;
      else break;
    }
    pattern.erase(0, start);
    // The component ends at a separator outside braces, and the first pair
    // of braces in it is expanded before anything is matched.
    size_t p = 0;
    bool quoted = false;
    for (; p < pattern.size(); ++p) {
      char c = pattern[p];
      if (quoted) {
        quoted = false;
      } else if (c == '\\') {
        quoted = true;
        if (p + 1 == pattern.size() || pattern[p + 1] == '/') break;
      } else if (c == '/') {
        break;
      } else if (c == '{') {
        size_t close = p + 1;
        if (!SkipTo(pattern, close, pattern.size(), '}')) Unbalanced("open");
        const std::string before = pattern.substr(0, p), after = pattern.substr(close + 1);
        for (size_t at = p; at != close;) {
          size_t element = ++at;
          SkipTo(pattern, at, close, ',');
          Match(tail, before + pattern.substr(element, at - element) + after);
        }
        return;
      } else if (c == '}') {
        Unbalanced("close");
      }
    }
    const std::string component = pattern.substr(0, p);
    const bool last = p >= pattern.size();
    if (component.find_first_of("*[]?\\") != std::string::npos) {
      for (const auto& name : Names(tail, component, !last)) {
        if (last) out.push_back(Join(tail, name));
        else Match(Join(tail, name), pattern.substr(p + 1));
      }
    } else if (!last) {
      Match(Join(tail, component), pattern.substr(p));
    } else {
      // A path of plain components names what is there, a dangling link
      // too; an empty last one (after a "/") keeps its separator.
      std::string path = component.empty() ? (tail.empty() ? "" : tail + "/") : Join(tail, component);
      FileInfo info;
      if (StatFound(disk_.Stat(Path(path), false, info), Path(path))) out.push_back(path);
    }
  }

  std::vector<std::string> out;

 private:
  std::string Path(const std::string& tail) const { return tail.empty() ? dir_ : dir_ + "/" + tail; }

  // The names in the directory at tail that component matches, directories
  // only (links followed) when dirs.
  std::vector<std::string> Names(const std::string& tail, const std::string& component, bool dirs) const {
    const std::string dir = Path(tail);
    std::vector<std::string> names, matched;
    if (int err = disk_.List(dir, names)) {
      if (err == ENOENT || err == ENOTDIR || err == ELOOP) return matched;
      FatalPosix(err, "couldn't read directory \"" + (dir.ends_with('/') ? dir : dir + "/") + "\": ");
    }
    // A leading "." is matched only by one, as the listing of the system
    // gives "." and ".." too.
    const bool hidden = component[0] == '.' || (component[0] == '\\' && component.size() > 1 && component[1] == '.');
    if (hidden) names.insert(names.begin(), {".", ".."});
    const std::string text = tcl::FileNameText(component);
    for (const auto& name : names) {
      if ((name[0] == '.') != hidden || !tcl::StringMatch(text, tcl::FileNameText(name))) continue;
      if (dirs) {
        FileInfo info;
        if (!StatFound(disk_.Stat(dir + "/" + name, true, info), dir + "/" + name) ||
            info.kind != FileInfo::kDirectory)
          continue;
      }
      matched.push_back(name);
    }
    return matched;
  }

  [[noreturn]] void Unbalanced(const char* which) const {
    Fatal("Bad file pattern \"" + pattern_ + "\": unmatched " + which + "-brace in file name");
  }

  const Disk& disk_;
  std::string dir_;
  std::string pattern_;
};

}  // namespace

std::vector<std::string> GlobTails(const Disk& disk, const std::string& dir, const std::string& pattern) {
  Globber globber(disk, dir, pattern);
  globber.Match("", pattern);
  return std::move(globber.out);
}

}  // namespace wendle
