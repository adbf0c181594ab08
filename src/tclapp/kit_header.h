// The start-up script at the head of a starkit.
#pragma once

#include <string>

namespace wendle::tclapp {

/// The Tcl script that defines ::wendlekit, the kit's reader and unpacker:
/// ::wendlekit::Members reads the central directory of a kit's bytes and
/// ::wendlekit::Read checks (and writes) one member, as the runtime's reader
/// does; ::wendlekit::Start mounts or unpacks a kit and returns its root.
extern const char* const kKitReader;
/// The lines after it that start the kit's application.
extern const char* const kKitStart;

/// The Tcl script that starts a kit's application from the zip after it
/// (mounting or unpacking it), without the shell lines or the ^Z.
std::string KitScript();

/// The whole head of a starkit: "#!/bin/sh", the line that re-runs the file
/// with tclsh, the start-up script and the ^Z after which the zip follows.
std::string StarkitHeader();

}  // namespace wendle::tclapp
