#include "delivery/deps.h"

#include "support/util.h"

namespace wendle {

namespace {

bool Installed(const Delivery& d, const std::string& pkg) {
  return d.teacup.Installed(pkg, d.project.RequireVersion(pkg));
}

}  // namespace

bool DepsCheck(const Delivery& d) {
  for (const auto& pkg : d.project.RequireNames())
    if (!Installed(d, pkg)) return false;
  return true;
}

void DepsShowStatus(const Delivery& d) {
  d.ctx.out << "Dependency Status:\n";
  int missing = 0;
  for (const auto& pkg : d.project.RequireNames()) {
    bool ok = Installed(d, pkg);
    if (!ok) ++missing;
    d.ctx.out << "  " << PadRight(pkg + " " + d.project.RequireVersion(pkg), 28) << " "
            << (ok ? "(OK)" : "(Not installed)") << "\n";
  }
  if (missing > 0) {
    d.ctx.out << "\n" << missing << " required package(s) must be installed.\n";
    d.ctx.out << "Use 'wendle deps update' to install them.\n";
  }
}

}  // namespace wendle
