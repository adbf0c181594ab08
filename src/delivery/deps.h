// The dependency checks that the release build shares with the deps tool.
#pragma once

#include "delivery/delivery.h"

namespace wendle {

/// True when every required package (Tcl and Tk aside) is installed in the
/// default repository; stops at the first missing one and prints nothing.
bool DepsCheck(const Delivery& d);
/// Prints "Dependency Status:" and a line per required package, with the
/// count of missing ones and a hint when any is missing.
void DepsShowStatus(const Delivery& d);

}  // namespace wendle
