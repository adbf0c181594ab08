// The dependency checks that the release build shares with the deps tool.
#pragma once

#include <ostream>

#include "environment/teacup.h"
#include "project/project.h"

namespace wendle {

/// True when every required package (Tcl and Tk aside) is installed in the
/// default repository; stops at the first missing one and prints nothing.
bool DepsCheck(const Project& project, Teacup& teacup);
/// Prints "Dependency Status:" and a line per required package, with the
/// count of missing ones and a hint when any is missing.
void DepsShowStatus(std::ostream& out, const Project& project, Teacup& teacup);

}  // namespace wendle
