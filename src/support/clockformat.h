// Local dates without Tcl's clock: the clock package costs more to load
// (clock.tcl, msgcat, the zone data) than most runs spend on everything else,
// and all the system prints is one fixed format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendle {

/// What [clock format seconds -format format] gives in the local time zone,
/// byte for byte, computed natively; nullopt where that cannot be promised:
/// a conversion other than %a %b %d %H %M %S %Y %Z %%, a date before 1900 or
/// after 2099 (Tcl's calendar and summer time part from ours there), or a time zone that Tcl
/// and the C library would read differently (TCL_TZ or TZDIR set, a TZ value
/// in POSIX or offset form, a zone file that is missing, has leap seconds or
/// is not in the format Tcl reads).  Callers then ask Tcl.
std::optional<std::string> NativeClockFormat(std::int64_t seconds, std::string_view format);

}  // namespace wendle
