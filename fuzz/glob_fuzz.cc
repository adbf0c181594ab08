// Globs arbitrary patterns over a small tree on a memory disk: the first
// byte picks the options, the rest is the pattern.  Every match must name
// something on the disk, of the type asked for, below the directory it was
// asked in (as a real path) or reached from it; an unbalanced pattern is the
// only failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "memory_disk.h"
#include "support/failure.h"
#include "support/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each pair of braces may double the patterns, as in Tcl's glob.
  if (size == 0 || size > 48) return 0;
  wendle::testing::MemoryDisk disk;
  for (const char* file : {"/g/a.txt", "/g/.h", "/g/d/b.tcl", "/g/d/e/c", "/g/{x}/[y]", "/g/caf\xc3\xa9"})
    disk.AddFile(file, "x");
  disk.AddLink("/g/l", "d");
  disk.AddLink("/g/dangling", "nowhere");
  disk.SetCurrentDir("/g");
  wendle::GlobOptions options;
  options.unexamined = data[0] & 1 ? wendle::GlobOptions::kPassOver : wendle::GlobOptions::kReport;
  options.type = static_cast<wendle::GlobOptions::Type>((data[0] >> 1) % 3);
  options.real_paths = data[0] & 8;
  const std::string dir = data[0] & 16 ? "" : "/g";
  const std::string pattern(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> found;
  try {
    found = wendle::GlobTails(disk, dir, pattern, options);
  } catch (const wendle::Failure& f) {
    if (f.code() != "FATAL" || f.message().rfind("Bad file pattern", 0) != 0) abort();
    return 0;
  }
  for (const auto& match : found) {
    std::string path = match;
    if (options.real_paths) {
      if (path.rfind("/g/", 0) != 0) abort();
    } else if (!dir.empty()) {
      path = dir + "/" + match;
    } else if (path.empty()) {
      path = ".";  // the empty pattern's match
    }
    wendle::FileInfo info;
    if (options.type == wendle::GlobOptions::kAny) {
      if (disk.Stat(path, false, info) != 0) abort();
    } else {
      if (disk.Stat(path, true, info) != 0) abort();
      if (info.kind != (options.type == wendle::GlobOptions::kFiles ? wendle::FileInfo::kRegular
                                                                    : wendle::FileInfo::kDirectory))
        abort();
    }
  }
  return 0;
}
