// The builders: a provided library becomes a repository package made by the
// package generator, an application a starkit or starpack made by the wrapper.
#pragma once

#include <set>
#include <string>

#include "delivery/delivery.h"
#include "support/dictable.h"
#include "support/util.h"

namespace wendle {


namespace build {

/// One warning line for each "package provide" or "package ifneeded" of lib
/// in its directory's Tcl files that declares a version other than the
/// project's, naming the file and line.
Words VersionWarnings(const Delivery& d, const std::string& lib);

/// One warning line for each library that a shared library wrapped from lib/
/// needs and the starpack of app with this basekit will not have: neither
/// wrapped beside it, nor needed by the basekit itself, nor one that every
/// machine has (the C library and the loader; for a GUI app the X11 family).
Words MissingLibraryWarnings(const Delivery& d, const std::string& app, const std::string& basekit);

/// The text of <root>/lib/<lib>/teapot.txt for the project version, with a
/// "Meta require" line for each of needs ("<name> <requirement>").
std::string TeapotTxt(const std::string& lib, const std::string& version, const Words& needs = {});

/// The package names that the text of a pkgIndex.tcl in dir declares with
/// "package ifneeded".  The text runs in an interpreter without commands of
/// its own and with no way to set a variable (so no value outgrows the text),
/// under a command and a time limit: "package ifneeded" records, "list" and
/// the name-computing subcommands of "file" work as in Tcl, "if" looks into
/// every branch without deciding its condition and "return" does nothing, so
/// a version guard hides nothing; any other command fails and is passed over.
std::set<std::string> IndexPackages(const Delivery& d, const std::string& dir, const std::string& text);

/// Why Tcl could not load the library from its directory, as a warning line
/// without its newline, or "" when it can: no pkgIndex.tcl there, or one that
/// declares no "package ifneeded <lib>" (read by IndexPackages).
std::string IndexWarning(const Delivery& d, const std::string& lib);

/// Writes the library's teapot.txt (only when it changes) and runs
/// "<teapot-pkg> generate -t zip -o <root>/.wendle/teapot <root>/lib/<lib>",
/// printing its output, after the IndexWarning if there is one.  A failed
/// generator run is not FATAL: its failure passes on unchanged.
void BuildLib(const Delivery& d, const std::string& lib);

/// Prints one warning line for each package that the sources require and
/// project.wendle does not: the literal "package require <name>" commands of
/// the *.tcl files of the provided libraries (of all of lib/ and the loaders
/// bin/<app>.tcl when the project has applications), except for packages
/// that the project requires or provides itself (declared in project.wendle,
/// or by a literal "package provide" or "package ifneeded" of those files),
/// that come with Tcl and Tk, or that are required inside a catch.  Each
/// line names the first file and line that requires the package.
void WarnUndeclaredRequires(const Delivery& d);

/// Builds every provided library in the project file's order.
void BuildAllLibs(const Delivery& d);

/// The wrapper's argument vector for an application (its path first), with
/// the output file's absolute path; prints the "Building ... app" line and,
/// for a starpack, the basekit.  kdict is a basekit record chosen for another
/// platform, or null for the current platform.
Words WrapperCommand(const Delivery& d, const std::string& app, const Row* kdict = nullptr);

/// Builds the application into <root>/bin with the wrapper, its output going
/// to <root>/.wendle/build_<app>.log.  FATAL when no basekit is found or the
/// wrapper fails.
void BuildApp(const Delivery& d, const std::string& app, const Row* kdict = nullptr);

/// Builds every application for the current platform in the project file's order.
void BuildAllApps(const Delivery& d);

}  // namespace build
}  // namespace wendle
