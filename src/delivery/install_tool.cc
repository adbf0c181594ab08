// The install tool.
#include "frontend/run.h"
#include "frontend/tool.h"

namespace wendle {

namespace {

// The unnamed namespace keeps this function local to the file, so other tool files can define
// their own Execute without a clash at link time.
void Execute(Run& run, const Words& args) { NotAvailable("install"); }

}  // namespace

// A const object at namespace scope is local to its file by default; extern makes this one visible
// to the rest of the program. The values are matched by position: 0 and kNoLimit bound the
// argument count, so a bare "install" is accepted.
extern const ToolDef kInstallTool = {
    "install",
    "Install applications and libraries",
    0,
    kNoLimit,
    "?app|lib? ?<name>...?",
    true,
    R"(
    The "wendle install" tool installs the project's applications and 
    provided libraries for use on the local system.  Applications are
    installed into the user's ~/bin directory, and libraries are installed
    into the local teapot repository.

    By default, all applications and libraries listed in project.wendle 
    are installed.

    wendle install app ?<name>...?
        Install all applications.  Optionally, install the named
        applications.

    wendle install lib ?<name>...?
        Install all libraries.  Optionally, install the named libraries.

    "wendle install" will output warnings for apps or libs that haven't
    been built.

    NOTE: "wendle install" doesn't build anything.  To ensure you're 
    installing the latest code, do a "wendle build" first.
)",
    &Execute,
};

}  // namespace wendle
