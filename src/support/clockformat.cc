#include "support/clockformat.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "support/disk.h"

namespace wendle {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1900-01-01 and 2100-01-01 UTC, a day inside: before 1900 Tcl's calendar
// may be the Julian one, and from 2100 on it has no summer time.
constexpr std::int64_t kEarliest = -2208988800 + 86400;
constexpr std::int64_t kLatest = 4102444800 - 86400;

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Tcl's rule for zone file names: segments of letters, "-" and "_".
bool TclZoneName(const std::string& name) {
  if (name.empty() || name == "localtime") return false;  // ":localtime" means the C library to Tcl
  bool segment_start = true;
  for (char c : name) {
    if (c == '/') {
      if (segment_start) return false;
      segment_start = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_') {
      segment_start = false;
    } else {
      return false;
    }
  }
  return !segment_start;
}

std::uint32_t BigEndian(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A zone file that Tcl reads in full (version 2: 64-bit times and the rule
// for later years) and accepts (no leap seconds, at most 255 types, at most
// 256 KB), so that it and the C library see the same zone.  Both read it
// from the system's disk, so it is looked at there.
bool TclReadsLikeLibc(const std::string& path) {
  std::unique_ptr<DiskReader> in;
  if (RealDisk().Open(path, in) != 0) return false;
  FileInfo info;
  unsigned char head[44];
  bool ok = in->Info(info) == 0 && info.kind == FileInfo::kRegular && info.size <= 262144 &&
            in->Read(reinterpret_cast<char*>(head), sizeof head) == static_cast<ssize_t>(sizeof head);
  if (!ok) return false;
  std::uint32_t leaps = BigEndian(head + 28), types = BigEndian(head + 36);
  return head[0] == 'T' && head[1] == 'Z' && head[2] == 'i' && head[3] == 'f' && head[4] == '2' && leaps == 0 &&
         types <= 255;
}

// The zone file that both Tcl and the C library take for the environment's
// time zone, or "" when they might part.
std::string ZoneFile() {
  if (!Getenv("TCL_TZ").empty() || !Getenv("TZDIR").empty()) return "";
  std::string tz = Getenv("TZ");
  std::string file;
  if (tz.empty()) {
    file = "/etc/localtime";
  } else {
    // With or without a colon, a name without digits is neither an offset
    // nor a POSIX rule to Tcl, nor a POSIX rule to the C library: a file.
    std::string name = tz[0] == ':' ? tz.substr(1) : tz;
    if (!TclZoneName(name)) return "";
    file = "/usr/share/zoneinfo/" + name;
  }
  return TclReadsLikeLibc(file) ? file : "";
}

// The zone check reads a file; the environment rarely changes during a run,
// so its answer is kept for the TZ value it was made for.
bool ZoneAgrees() {
  static std::mutex mutex;
  static std::string checked_for;
  static bool checked = false, agrees = false;
  std::string key = Getenv("TZ") + '\0' + Getenv("TCL_TZ") + '\0' + Getenv("TZDIR");
  std::lock_guard<std::mutex> lock(mutex);
  if (!checked || key != checked_for) {
    agrees = !ZoneFile().empty();
    checked_for = key;
    checked = true;
  }
  return agrees;
}

void Two(std::string& out, int n) {
  out += static_cast<char>('0' + n / 10 % 10);
  out += static_cast<char>('0' + n % 10);
}

}  // namespace

std::optional<std::string> NativeClockFormat(std::int64_t seconds, std::string_view format) {
  if (seconds < kEarliest || seconds > kLatest) return std::nullopt;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i == format.size()) return std::nullopt;
    if (std::string_view("abdHMSYZ%").find(format[i]) == std::string_view::npos) return std::nullopt;
  }
  if (!ZoneAgrees()) return std::nullopt;

  tzset();  // localtime_r alone need not notice a changed TZ
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  int year = tm.tm_year + 1900;

  std::string out;
  out.reserve(format.size() + 24);
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    switch (format[++i]) {
      case 'a': out += kDays[tm.tm_wday]; break;
      case 'b': out += kMonths[tm.tm_mon]; break;
      case 'd': Two(out, tm.tm_mday); break;
      case 'H': Two(out, tm.tm_hour); break;
      case 'M': Two(out, tm.tm_min); break;
      case 'S': Two(out, tm.tm_sec); break;
      case 'Y': out += std::to_string(year); break;
      case 'Z': out += tm.tm_zone ? tm.tm_zone : ""; break;
      default: out += '%'; break;
    }
  }
  return out;
}

}  // namespace wendle
