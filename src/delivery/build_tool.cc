// The build tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

// The pointer to this function goes into kBuildTool, so the signature has to stay as it is
// although neither parameter is read.
void Execute(Run& run, const Words& args) { NotAvailable("build"); }

}  // namespace

// A const object at namespace scope has internal linkage unless it is declared extern, so the
// keyword lets other source files link to this one, while Execute stays private and is reached
// through the pointer. The values fill ToolDef by position, so their order must follow its fields.
// The help is a raw string: quotes need no escapes, and line breaks and indentation are kept as
// typed, including the newline after the opening parenthesis. A closing parenthesis directly
// followed by a double quote would end the text early.
extern const ToolDef kBuildTool = {
    "build",
    "Build applications and libraries",
    0,
    kNoLimit,
    "?subcommand? ?<args>...?",
    true,
    R"(
    The "wendle build" tool builds the project's applications and 
    provided libraries, as listed in the project.wendle file.  By
    default, all applications and libraries are built.

    wendle build
        Build all libraries and applications for the current platform.

    wendle build app ?<name>...?
        Build all of the applications.  Optionally, build the named
        applications.

    wendle build lib ?<name>...?
        Build all of the libraries.  Optionally, build the named libraries.

    wendle build all
        Performs all build related tasks for the current platform, halting
        on error:

        * Verifies all external depencies.
        * Runs all tests
        * Formats all documentation
        * Builds all library .zip files
        * Builds all executables
        * Builds all distributions

        This is the command you use when you are ready to cut a release.

    wendle build for <platform> ?-version <version>? ?-threads yes|no?
        Builds the project's standalone executables for the named platform,
        downloading the required basekit(s) if necessary.  By default,
        Wendle will choose the newest threaded basekits for the platform.  
        Use the options to select particular basekits.

        To see the available basekits, use

           wendle basekit list -source local

        Use 'wendle basekit get' to acquire additional basekits from 
        repository.example.org.

        This command assumes that 'wendle build all' has been performed
        successfully; thus, it performs only these tasks:

        * Builds the project's standalone executables for the given platform.
        * Builds any "%platform"-based distribution sets for the given platform.

        NOTE: An application can only be built "cross-platform" when the
        application's code is pure-Tcl.  Wendle can pull binary external
        dependencies from repository.example.org, but cannot cross-compile
        locally-built binary extensions.
)",
    &Execute,
};

}  // namespace wendle
