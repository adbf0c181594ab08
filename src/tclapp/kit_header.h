// The start-up script at the head of a starkit.
#pragma once

#include <string>

namespace wendle::tclapp {

/// The Tcl script that starts a kit's application from the zip after it
/// (mounting or unpacking it), without the shell lines or the ^Z.
extern const char* const kKitScript;

/// The whole head of a starkit: "#!/bin/sh", the line that re-runs the file
/// with tclsh, the start-up script and the ^Z after which the zip follows.
std::string StarkitHeader();

}  // namespace wendle::tclapp
