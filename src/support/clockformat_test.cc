#include "support/clockformat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/process.h"
#include "support/tcl.h"
#include "support/util.h"

namespace wendle {
namespace {

constexpr const char* kStamp = "%a %b %d %H:%M:%S %Z %Y";

// Around DST changes in both hemispheres, leap days, 2038, a summer after the
// zone files' tables end, and the edges of the range we format ourselves.
const std::int64_t kTimes[] = {-2208902400, -1000000000, 0,          951782400,  1710053999,
                               1710054000,  1711846799,  1711846800, 1730000000, 1743897600,
                               2147483647,  2147483648,  4070908800, 4088000000, 4102358400};

// Sets TZ (unsets it for "") for the life of the object.
class ZoneScope {
 public:
  explicit ZoneScope(const std::string& zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    if (zone.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", zone.c_str(), 1);
    }
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// What tclsh prints for each time, one line each, in the zone.
Words TclshFormats(const std::string& zone) {
  std::ostringstream script;
  script << "foreach s {";
  for (auto t : kTimes) script << t << " ";
  script << "} {puts [clock format $s -format {" << kStamp << "}]}";
  Environ env = CurrentEnviron();
  env.erase("TZ");
  if (!zone.empty()) env["TZ"] = zone;
  ProcessSpec spec;
  spec.argv = {"tclsh"};
  spec.env = &env;
  spec.input = script.str();
  ProcessResult result = RunProcess(spec);
  EXPECT_TRUE(result.ok()) << result.err;
  return Split(Trim(result.out), '\n');
}

TEST(ClockFormatTest, SameBytesAsTclshInEveryZoneWeFormat) {
  if (!std::filesystem::is_directory("/usr/share/zoneinfo")) GTEST_SKIP() << "no zone files (Debian: tzdata)";
  for (std::string zone : {"", "UTC", ":UTC", "Europe/Berlin", ":America/New_York", "Asia/Kolkata",
                           "Australia/Lord_Howe", "America/Sao_Paulo", "Asia/Kathmandu", "Pacific/Chatham"}) {
    SCOPED_TRACE("TZ=" + zone);
    if (zone.empty() && !std::filesystem::exists("/etc/localtime")) continue;  // Tcl asks the C library then
    Words expected = TclshFormats(zone);
    ASSERT_EQ(expected.size(), std::size(kTimes));
    ZoneScope scope(zone);
    for (size_t i = 0; i < std::size(kTimes); ++i) {
      auto native = NativeClockFormat(kTimes[i], kStamp);
      ASSERT_TRUE(native) << kTimes[i];
      EXPECT_EQ(*native, expected[i]) << kTimes[i];
    }
  }
}

TEST(ClockFormatTest, ZonesAndFormatsTclReadsOtherwiseGoToTcl) {
  // POSIX rules and offsets: Tcl applies rules of its own, so the host asks
  // it, and prints what tclsh prints.
  for (std::string zone : {"EST5EDT", "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "+0100"}) {
    SCOPED_TRACE("TZ=" + zone);
    Words expected = TclshFormats(zone);
    ZoneScope scope(zone);
    EXPECT_FALSE(NativeClockFormat(0, kStamp));
    tcl::Host host;
    for (size_t i = 0; i < std::size(kTimes); ++i) EXPECT_EQ(host.ClockFormat(kTimes[i], kStamp), expected[i]);
  }
  // Names Tcl refuses or cannot find, leap seconds, the C library's own zone.
  for (std::string zone : {"Foo/Bar", ":Etc/GMT+5", "right/UTC", ":localtime", "../etc/passwd"}) {
    ZoneScope scope(zone);
    EXPECT_FALSE(NativeClockFormat(0, kStamp)) << zone;
  }
  {
    ZoneScope scope("Europe/Berlin");
    EXPECT_FALSE(NativeClockFormat(4102444800, kStamp));  // Tcl has no summer time after 2099
    setenv("TCL_TZ", "UTC", 1);
    EXPECT_FALSE(NativeClockFormat(0, kStamp));  // Tcl's own variable wins over TZ
    unsetenv("TCL_TZ");
  }
  ZoneScope scope("UTC");
  for (const char* format : {"%s", "%y-%m-%d", "%Ez", "%"}) EXPECT_FALSE(NativeClockFormat(0, format)) << format;
  EXPECT_FALSE(NativeClockFormat(-2208988800 - 1, kStamp));  // Tcl's calendar takes over
  EXPECT_EQ(NativeClockFormat(86400, "%% %a%b|%Y"), "% FriJan|1970");
}

}  // namespace
}  // namespace wendle
