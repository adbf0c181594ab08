#include "environment/version_cache.h"

#include <filesystem>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "support/failure.h"
#include "support/files.h"
#include "support/util.h"

namespace wendle {

namespace {

// More programs than anyone switches between; the oldest entries go first.
constexpr size_t kMaxEntries = 32;

template <typename T>
bool Number(const std::string& text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool Plain(const std::string& text) { return text.find_first_of("\t\n\r") == std::string::npos; }

}  // namespace

std::optional<ProgramStamp> StampOf(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  ProgramStamp stamp;
  stamp.path = real;
  std::free(real);
  struct stat st;
  if (stat(stamp.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  if (now_ns - stamp.mtime_ns < std::int64_t{2} * 1000000000) return std::nullopt;
  return stamp;
}

namespace {

std::int64_t Nanos(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

std::optional<std::string> StateStampOf(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string("none");
    return std::nullopt;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t recent = Nanos(now) - std::int64_t{2} * 1000000000;
  auto part = [&](const std::string& name, const struct stat& s) -> std::optional<std::string> {
    if (Nanos(s.st_mtim) > recent || Nanos(s.st_ctim) > recent || !Plain(name)) return std::nullopt;
    return name + ":" + std::to_string(s.st_mode) + ":" + std::to_string(s.st_size) + ":" +
           std::to_string(Nanos(s.st_mtim)) + ":" + std::to_string(Nanos(s.st_ctim)) + ":" + std::to_string(s.st_ino);
  };
  auto self = part(".", st);
  if (!self) return std::nullopt;
  std::string stamp = *self;
  if (!S_ISDIR(st.st_mode)) return stamp;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  if (ec) return std::nullopt;
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    struct stat es;
    if (lstat((dir + "/" + name).c_str(), &es) != 0) return std::nullopt;
    auto p = part(name, es);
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
  read_ = true;
  struct stat st;
  if (stat(file_.c_str(), &st) != 0) return;
  try {
    entries_ = ParseVersionCache(ReadFile(file_));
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
  std::vector<VersionEntry> kept = {{tool, stamp, version}};
  for (auto& e : entries_)
    if (!(e.tool == tool && e.stamp.path == stamp.path) && kept.size() < kMaxEntries) kept.push_back(std::move(e));
  entries_ = std::move(kept);
  try {
    WriteFile(WriteScope(std::filesystem::path(file_).parent_path().string()), file_, FormatVersionCache(entries_));
  } catch (const Failure&) {
    // Next time the program is asked again.
  }
}

}  // namespace wendle
