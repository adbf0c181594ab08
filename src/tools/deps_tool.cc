// The deps tool: shows, installs and re-installs the project's required
// packages in the local repository.
#include <algorithm>
#include <cctype>

#include "delivery/deps.h"
#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"

namespace wendle {

namespace {

// Indented to suit the source. Execute passes it through Outdent before showing it.
const char* kBadTeapot = R"(
    Wendle stores external packages in the local "teapot"
    repository.  The local teapot is in a bad state from
    Wendle's point of view.  Run 'wendle teapot' for details
    and instructions on how to resolve the problem.
)";

bool IsTclOrTk(const std::string& pkg) { return pkg == "Tcl" || pkg == "Tk"; }

// True when text holds name as a word of its own.
bool Names(const std::string& text, const std::string& name) {
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':'; };
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    size_t end = at + name.size();
    if ((at == 0 || !part(text[at - 1])) && (end == text.size() || !part(text[end]))) return true;
  }
  return false;
}

// Runs one request of the repository client about pkg; its failure (a
// package that no repository offers, a download that broke off) is the
// user's to see, in the client's own words, said as what was being done
// unless those words name the package already.
template <typename Request>
auto Ask(const std::string& doing, const std::string& pkg, Request request) {
  try {
    return request();
  } catch (const Failure& f) {
    if (f.code() == "FATAL" || f.code() == "ASSERT") throw;
    Fatal(!pkg.empty() && Names(f.message(), pkg) ? f.message() : "Error " + doing + ": " + f.message());
  }
}

bool Installed(Run& run, const std::string& pkg) {
  return Ask("looking for " + pkg + " in the local teapot", pkg,
             [&] { return run.teacup.Installed(pkg, run.project.RequireVersion(pkg)); });
}

void Install(Run& run, const std::string& pkg, const std::string& ver) {
  Ask("installing " + pkg + " " + ver, pkg, [&] { return run.teacup.Install(pkg, ver); });
}

// The names an action works on: those given, or every required package.
Words Selected(Run& run, const Words& names) { return names.empty() ? run.project.RequireNames() : names; }

void RequireKnown(Run& run, const std::string& pkg) {
  Words all = run.project.RequireNames(true);
  if (std::find(all.begin(), all.end(), pkg) == all.end())
    Fatal("The project doesn't require any package called \"" + pkg + "\".");
}

bool UpdateOne(Run& run, const std::string& pkg) {
  if (IsTclOrTk(pkg)) {
    run.out << "Warning: " << pkg << " cannot be updated this way.\n";
    return false;
  }
  if (Installed(run, pkg)) return false;
  std::string ver = run.project.RequireVersion(pkg);
  run.out << "Installing " << pkg << " " << ver << "\n";
  Install(run, pkg, ver);
  return true;
}

bool RefreshOne(Run& run, const std::string& pkg) {
  if (IsTclOrTk(pkg)) {
    run.out << "Warning: " << pkg << " cannot be refreshed this way.\n";
    return false;
  }
  std::string ver = run.project.RequireVersion(pkg);
  if (Installed(run, pkg)) Ask("removing " + pkg + " " + ver, pkg, [&] { run.teacup.Remove(pkg, ver); });
  run.out << "Refreshing " << pkg << " " << ver << "\n";
  Install(run, pkg, ver);
  return true;
}

// Names are checked one by one as their turn comes, so packages ahead of an unknown name have
// already been handled when Fatal ends the command.
void Update(Run& run, const Words& names) {
  run.out << "Updating required dependencies...\n";
  int count = 0;
  for (const auto& pkg : Selected(run, names)) {
    RequireKnown(run, pkg);
    if (UpdateOne(run, pkg)) ++count;
  }
  if (count > 0)
    run.out << "\nUpdated " << count << " package(s).\n";
  else
    run.out << "No packages were obviously out-of-date.\n";
}

// Works through the names like Update, but prints no closing line when the count is 0, for example
// when just Tk was named.
void Refresh(Run& run, const Words& names) {
  run.out << "Refreshing required dependencies...\n";
  int count = 0;
  for (const auto& pkg : Selected(run, names)) {
    RequireKnown(run, pkg);
    if (RefreshOne(run, pkg)) ++count;
  }
  if (count > 0) run.out << "\nRefreshed " << count << " package(s).\n";
}

void Execute(Run& run, const Words& args) {
  if (!run.teapot.Ok()) Fatal(Outdent(kBadTeapot));
  if (args.empty()) {
    Ask("listing the local teapot", "", [&] { DepsShowStatus(run.out, run.project, run.teacup); });
    return;
  }
  Words names(args.begin() + 1, args.end());
  if (args[0] == "update") {
    Update(run, names);
  } else if (args[0] == "refresh") {
    Refresh(run, names);
  } else {
    Fatal("Unknown subcommand: \"wendle deps " + args[0] + "\"");
  }
}

}  // namespace
// The minimum of 0 arguments allows the bare command, which Execute answers with the status
// listing.
extern const ToolDef kDepsTool = {
    "deps",
    "Manages external dependencies",
    0,
    kNoLimit,
    "?<subcommand>? ?<name>...?",
    true,
    R"(
    Wendle installs the project's 'require''d packages into a local
    teapot repository (see 'wendle help teapot').  Once installed, they 
    are available for use during development, and are included in 
    built applications.

    Called with no arguments, "wendle deps" lists the project's 
    required packages and indicates whether each is available in the
    local teapot.

    wendle deps update ?<name>...?
        Attempts to install all missing dependencies.  Optionally, 
        one or more package names can be specified explicitly.

    wendle deps refresh ?<name>...?
        Attempts to remove and re-install all dependencies.  Optionally,
        one or more package names can be specified explicitly.
)",
    &Execute,
};

}  // namespace wendle
