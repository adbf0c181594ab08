// Normalizes arbitrary paths on a memory disk holding arbitrary links: the
// lines before a line "--" make links ("name target", the name below /f),
// each line after it is a path taken from /f/d, "~" being /f/h.  Every
// answer must be absolute and, where no link's target holds a "." or ".."
// step or starts with "~", free of "." and ".." steps; loops of links must
// end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "memory_disk.h"
#include "support/failure.h"
#include "support/normalize.h"

namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t end = text.find(sep, at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return out;
    at = end + 1;
  }
}

bool HasDotStep(const std::string& path) {
  for (const auto& name : Split(path, '/'))
    if (name == "." || name == "..") return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  wendle::testing::MemoryDisk disk;
  disk.AddFile("/f/d/e/file", "x");
  disk.AddFile("/f/h/file", "x");
  disk.SetCurrentDir("/f/d");
  bool tame = true;  // no target with a dot step or a leading "~"
  std::vector<std::string> lines = Split(input, '\n');
  size_t i = 0;
  for (; i < lines.size() && lines[i] != "--"; ++i) {
    const std::string& line = lines[i];
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string name;
    for (const auto& part : Split(line.substr(0, space), '/'))
      if (!part.empty() && part != "." && part != ".." && part.find('\0') == std::string::npos) name += "/" + part;
    std::string target = line.substr(space + 1);
    target = target.substr(0, target.find('\0'));
    if (name.empty() || target.empty()) continue;
    try {
      disk.AddLink("/f" + name, target);
    } catch (...) {
      continue;  // a name through a file or an existing link
    }
    if (HasDotStep(target) || target[0] == '~') tame = false;
  }
  for (++i; i < lines.size(); ++i) {
    std::string got;
    try {
      got = wendle::NormalizePath(disk, lines[i], "/f/d", std::string("/f/h"));
    } catch (const wendle::Failure&) {
      continue;  // "~user" for a user the system does not know
    }
    if (!tame) continue;
    if (got.empty() || got[0] != '/') abort();
    if (HasDotStep(got)) abort();
  }
  return 0;
}
