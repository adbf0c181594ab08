#include "support/glob.h"

#include <algorithm>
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
  Globber(const Disk& disk, const std::string& dir, const std::string& pattern, GlobOptions options)
      : disk_(disk), dir_(dir), pattern_(pattern), options_(options) {}

  /// Adds the matches of pattern below tail, the path reached so far.
  void Match(const std::string& tail, std::string pattern) {
    // A backslash at the end separates as a "/" would (where Tcl's glob
    // reads past the pattern's end).
    size_t start = 0;
    while (start < pattern.size()) {
      if (pattern[start] == '/') ++start;
      else if (pattern[start] == '\\' && start + 1 == pattern.size()) ++start;
      else if (pattern[start] == '\\' && pattern[start + 1] == '/') start += 2;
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
      for (const auto& name : Names(tail, component, last)) {
        if (last) out.push_back(Join(tail, name));
        else Match(Join(tail, name), pattern.substr(p + 1));
      }
    } else if (!last) {
      Match(Join(tail, component), pattern.substr(p));
    } else {
      // A path of plain components names what is there, a dangling link
      // too unless a type is asked for; an empty last one (after a "/")
      // keeps its separator.
      std::string path = component.empty() ? (tail.empty() ? "" : tail + "/") : Join(tail, component);
      if (options_.type != GlobOptions::kAny ? Keeps(Path(path), options_.type) : Exists(Path(path)))
        out.push_back(path);
    }
  }

  std::vector<std::string> out;

 private:
  // An empty dir is the current one, and the tails are then paths from it.
  std::string Path(const std::string& tail) const {
    if (dir_.empty()) return tail.empty() ? "." : tail;
    return tail.empty() ? dir_ : dir_ + "/" + tail;
  }

  // Whether a stat that gave err found something at path.
  bool Found(int err, const std::string& path) const {
    return options_.unexamined == GlobOptions::kPassOver ? err == 0 : StatFound(err, path);
  }
  bool Exists(const std::string& path) const {
    FileInfo info;
    return Found(disk_.Stat(path, false, info), path);
  }
  // Whether path is of type (links followed).
  bool Keeps(const std::string& path, GlobOptions::Type type) const {
    FileInfo info;
    if (!Found(disk_.Stat(path, true, info), path)) return false;
    return info.kind == (type == GlobOptions::kFiles ? FileInfo::kRegular : FileInfo::kDirectory);
  }

  // The names in the directory at tail that component matches: directories
  // (links followed) unless it is the last component, which keeps the type
  // asked for.
  std::vector<std::string> Names(const std::string& tail, const std::string& component, bool last) const {
    const std::string dir = Path(tail);
    std::vector<std::string> names, matched;
    if (options_.unexamined == GlobOptions::kPassOver && !Keeps(dir, GlobOptions::kDirectories)) return matched;
    if (int err = disk_.List(dir, names)) {
      if (err == ENOENT || err == ENOTDIR || err == ELOOP) return matched;
      // The current directory is named by its path, as Tcl names it.
      const std::string named = dir_.empty() && tail.empty() ? disk_.CurrentDir() : dir;
      FatalPosix(err, "couldn't read directory \"" + (named.ends_with('/') ? named : named + "/") + "\": ");
    }
    const GlobOptions::Type type = last ? options_.type : GlobOptions::kDirectories;
    // A leading "." is matched only by one, as the listing of the system
    // gives "." and ".." too.
    const bool hidden = component[0] == '.' || (component[0] == '\\' && component.size() > 1 && component[1] == '.');
    if (hidden) names.insert(names.begin(), {".", ".."});
    const std::string text = tcl::FileNameText(component);
    for (const auto& name : names) {
      if ((name[0] == '.') != hidden || !tcl::StringMatch(text, tcl::FileNameText(name))) continue;
      if (type != GlobOptions::kAny && !Keeps(Path(Join(tail, name)), type)) continue;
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
  GlobOptions options_;
};

}  // namespace

std::vector<std::string> GlobTails(const Disk& disk, const std::string& dir, const std::string& pattern,
                                   GlobOptions options) {
  std::string prefix;
  if (options.real_paths) {
    if (disk.RealPath(dir.empty() ? "." : dir, prefix) != 0) return {};
    if (!prefix.ends_with('/')) prefix += '/';
  }
  Globber globber(disk, dir, pattern, options);
  globber.Match("", pattern);
  if (options.real_paths)
    for (auto& path : globber.out) path.insert(0, prefix);
  return std::move(globber.out);
}

namespace {

void AddFilesBelow(const Disk& disk, const std::string& dir, const std::string& tail, std::vector<FileBelow>& out) {
  const std::string here = tail.empty() ? dir : dir + "/" + tail;
  std::vector<std::string> names;
  if (int err = disk.List(here, names)) FatalPosix(err, "couldn't read directory \"" + here + "/\": ");
  for (const auto& name : names) {
    const std::string path = here + "/" + name;
    FileInfo info;
    if (!StatFound(disk.Stat(path, false, info), path)) continue;
    if (info.kind == FileInfo::kDirectory) AddFilesBelow(disk, dir, Join(tail, name), out);
    else if (StatFound(disk.Stat(path, true, info), path) && info.kind == FileInfo::kRegular)
      out.push_back({Join(tail, name), info});
  }
}

}  // namespace

std::vector<FileBelow> FilesBelow(const Disk& disk, const std::string& dir) {
  std::vector<FileBelow> out;
  AddFilesBelow(disk, dir, "", out);
  std::sort(out.begin(), out.end(), [](const FileBelow& a, const FileBelow& b) { return a.path < b.path; });
  return out;
}

}  // namespace wendle
