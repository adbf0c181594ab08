/*
 * Looks up each package the project requires, at its required version, in the repository client,
 * either stopping at the first one missing for a yes or no, or walking the whole list to print a
 * status table.
 */
#include "delivery/deps.h"

#include "support/util.h"

namespace wendle {

namespace {

bool Installed(const Project& project, Teacup& teacup, const std::string& pkg) {
  return teacup.Installed(pkg, project.RequireVersion(pkg));
}

}  // namespace

bool DepsCheck(const Project& project, Teacup& teacup) {
  for (const auto& pkg : project.RequireNames())
    if (!Installed(project, teacup, pkg)) return false;
  // A project that requires nothing gets here without a lookup and passes.
  return true;
}

void DepsShowStatus(std::ostream& out, const Project& project, Teacup& teacup) {
  out << "Dependency Status:\n";
  int missing = 0;
  for (const auto& pkg : project.RequireNames()) {
    bool ok = Installed(project, teacup, pkg);
    if (!ok) ++missing;
    out << "  " << PadRight(pkg + " " + project.RequireVersion(pkg), 28) << " "
        << (ok ? "(OK)" : "(Not installed)") << "\n";
  }
  if (missing > 0) {
    out << "\n" << missing << " required package(s) must be installed.\n";
    out << "Use 'wendle deps update' to install them.\n";
  }
}

}  // namespace wendle
