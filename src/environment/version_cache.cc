/*
 * Ties each helper program's version to the identity of the file that reported it and keeps the
 * pairs in a small text file. StampOf takes that identity from the disk; Lookup answers only where
 * tool and stamp both match, and Store puts a new answer in front and rewrites the whole file.
 * Both load the file at most once per object and then work from memory. StateStampOf stands apart:
 * it condenses a directory into one comparable string and touches no cache.
 */
#include "environment/version_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "support/failure.h"
#include "support/files.h"
#include "support/util.h"

namespace wendle {

namespace {

// More programs than anyone switches between; the oldest entries go first.
constexpr size_t kMaxEntries = 32;

// The whole text must be one number: from_chars stops at the first character it cannot use, so
// without the check of end "12x" would pass as 12.
template <typename T>
bool Number(const std::string& text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Tabs and line ends separate the cache file's fields and lines, so a value holding one could not
// be read back.
bool Plain(const std::string& text) { return text.find_first_of("\t\n\r") == std::string::npos; }

}  // namespace

namespace {

std::int64_t Now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Full st_mode bits, as the stamps of earlier runs hold them.
unsigned StatMode(const FileInfo& info) {
  switch (info.kind) {
    case FileInfo::kRegular: return S_IFREG | info.mode;
    case FileInfo::kDirectory: return S_IFDIR | info.mode;
    case FileInfo::kLink: return S_IFLNK | info.mode;
    default: return info.mode;
  }
}

}  // namespace

std::optional<ProgramStamp> StampOf(const std::string& path, const Disk& disk) {
  ProgramStamp stamp;
  if (disk.RealPath(path, stamp.path) != 0) return std::nullopt;
  FileInfo info;
  if (disk.Stat(stamp.path, true, info) != 0 || info.kind != FileInfo::kRegular) return std::nullopt;
  stamp.size = info.size;
  stamp.mtime_ns = info.mtime_ns;
  stamp.inode = info.ino;
  // A modification time in the future gives a negative age, which is below two seconds too, so
  // such a file gets no stamp either.
  if (Now() - stamp.mtime_ns < std::int64_t{2} * 1000000000) return std::nullopt;
  return stamp;
}

std::optional<std::string> StateStampOf(const std::string& dir, const Disk& disk) {
  FileInfo info;
  if (int err = disk.Stat(dir, false, info)) {
    if (err == ENOENT) return std::string("none");
    return std::nullopt;
  }
  // Fixed before the entries are examined, so one that changes during the walk is newer than this
  // bound as well.
  const std::int64_t recent = Now() - std::int64_t{2} * 1000000000;
  auto part = [&](const std::string& name, const FileInfo& s) -> std::optional<std::string> {
    if (s.mtime_ns > recent || s.ctime_ns > recent || !Plain(name)) return std::nullopt;
    return name + ":" + std::to_string(StatMode(s)) + ":" + std::to_string(s.size) + ":" +
           std::to_string(s.mtime_ns) + ":" + std::to_string(s.ctime_ns) + ":" + std::to_string(s.ino);
  };
  auto self = part(".", info);
  if (!self) return std::nullopt;
  std::string stamp = *self;
  if (info.kind != FileInfo::kDirectory) return stamp;
  std::vector<std::string> names;
  if (disk.List(dir, names) != 0) return std::nullopt;
  // Without the sort, the same contents listed in another order would give another stamp.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    FileInfo entry;
    if (disk.Stat(dir + "/" + name, false, entry) != 0) return std::nullopt;
    auto p = part(name, entry);
    if (!p) return std::nullopt;
    stamp += " " + *p;
  }
  return stamp;
}

std::vector<VersionEntry> ParseVersionCache(const std::string& text) {
  std::vector<VersionEntry> entries;
  for (const auto& line : Split(text, '\n')) {
    Words f = Split(line, '\t');
    if (f.size() != 6) continue;
    VersionEntry e;
    e.tool = f[0];
    e.version = f[4];
    e.stamp.path = f[5];
    if (e.tool.empty() || e.version.empty() || e.stamp.path.empty() || !Number(f[1], e.stamp.size) ||
        !Number(f[2], e.stamp.mtime_ns) || !Number(f[3], e.stamp.inode))
      continue;
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string FormatVersionCache(const std::vector<VersionEntry>& entries) {
  std::string text;
  for (const auto& e : entries) {
    text += e.tool + "\t" + std::to_string(e.stamp.size) + "\t" + std::to_string(e.stamp.mtime_ns) + "\t" +
            std::to_string(e.stamp.inode) + "\t" + e.version + "\t" + e.stamp.path + "\n";
  }
  return text;
}

void VersionCache::Read() {
  if (read_) return;
  // Set before the attempt, so a file that is absent or unreadable is not tried again, and a later
  // Lookup cannot overwrite what Store put in entries_.
  read_ = true;
  FileInfo info;
  if (disk_.Stat(file_, true, info) != 0) return;
  try {
    entries_ = ParseVersionCache(ReadFile(file_, disk_));
  } catch (const Failure&) {
    // An unreadable cache is an empty one.
  }
}

std::string VersionCache::Lookup(const std::string& tool, const ProgramStamp& stamp) {
  Read();
  for (const auto& e : entries_)
    if (e.tool == tool && e.stamp == stamp) return e.version;
  return "";
}

void VersionCache::Store(const std::string& tool, const ProgramStamp& stamp, const std::string& version) {
  if (version.empty() || !Plain(version) || !Plain(stamp.path) || !Plain(tool)) return;
  Read();
  // The new entry leads and the others keep their order; a Lookup moves nothing. With 32 entries
  // for other programs, the new one and the first 31 stay and the last is dropped.
  std::vector<VersionEntry> kept = {{tool, stamp, version}};
  for (auto& e : entries_)
    if (!(e.tool == tool && e.stamp.path == stamp.path) && kept.size() < kMaxEntries) kept.push_back(std::move(e));
  // Memory is updated before the file, so this object gives the new answer even when the write
  // fails.
  entries_ = std::move(kept);
  try {
    WriteFile(WriteScope(std::filesystem::path(file_).parent_path().string(), disk_), file_,
              FormatVersionCache(entries_));
  } catch (const Failure&) {
    // Next time the program is asked again.
  }
}

}  // namespace wendle
