// The builders: a provided library becomes a repository package made by the
// package generator, an application a starkit or starpack made by the wrapper.
#pragma once

#include <string>

#include "support/dictable.h"
#include "support/util.h"

namespace wendle {

struct Run;

namespace build {

/// The text of <root>/lib/<lib>/teapot.txt for the project version.
std::string TeapotTxt(const std::string& lib, const std::string& version);

/// Writes the library's teapot.txt (only when it changes) and runs
/// "<teapot-pkg> generate -t zip -o <root>/.wendle/teapot <root>/lib/<lib>",
/// printing its output.  A failed generator run is not FATAL: its failure
/// passes on unchanged.
void BuildLib(Run& run, const std::string& lib);

/// Builds every provided library in the project file's order.
void BuildAllLibs(Run& run);

/// The wrapper's argument vector for an application (its path first), with
/// the output file's absolute path; prints the "Building ... app" line and,
/// for a starpack, the basekit.  kdict is a basekit record chosen for another
/// platform, or null for the current platform.
Words WrapperCommand(Run& run, const std::string& app, const Row* kdict = nullptr);

/// Builds the application into <root>/bin with the wrapper, its output going
/// to <root>/.wendle/build_<app>.log.  FATAL when no basekit is found or the
/// wrapper fails.
void BuildApp(Run& run, const std::string& app, const Row* kdict = nullptr);

/// Builds every application for the current platform in the project file's order.
void BuildAllApps(Run& run);

}  // namespace build
}  // namespace wendle
