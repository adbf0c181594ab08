// The release build (every step of a release for the current platform) and
// the build of the standalone executables for another platform.
#pragma once

#include <string>
#include <utility>

#include "delivery/delivery.h"
#include "support/dictable.h"

namespace wendle {


namespace release {

/// `build all`: verifies the dependencies (stopping quietly when they are
/// not all installed), runs the tests, formats the documentation and builds
/// the libraries, applications and distributions, stopping at the first FATAL.
void BuildAll(const Delivery& d);

/// The chosen "tcl" and "tk" basekit records (empty rows where none fits)
/// among the cached basekits for the environment's Tcl version that match
/// the platform and version patterns (version "" for any) and the threads
/// flag; of each flavor the highest version, the first of equals.
std::pair<Row, Row> ChooseBasekits(const Delivery& d, const std::string& platform, const std::string& version,
                                   bool threads);

/// `build for`: builds every exe application for each platform of the cached
/// basekits that match the platform pattern, with the basekits chosen for
/// that platform, then the distributions named with "%platform", one for
/// each platform built.  A platform that lacks a basekit an application
/// needs is FATAL before anything is built.
void BuildFor(const Delivery& d, const std::string& platform, const std::string& version, bool threads);

}  // namespace release
}  // namespace wendle
