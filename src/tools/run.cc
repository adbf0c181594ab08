/*
 * Builds the modules of one run, wiring later ones to those constructed before them, and offers
 * the environment's tclsh as a set of callbacks.
 */
#include "tools/run.h"

namespace wendle {

Run::Run(std::ostream& o, std::string dir, Environ e, ProcessRunner& p)
    : Context(o, std::move(dir), std::move(e)),
      processes(p),
      config(*this),
      env(*this, config, processes),
      teacup(*this, env, processes),
      teapot(*this, env, teacup),
      project(*this, Shell()),
      basekit(*this, env, teacup) {}

TclShell Run::Shell() {
  // The callbacks capture this, so the TclShell must not be used after its Run is gone.
  return TclShell{[this] { env.PrefetchVersion("tclsh"); }, [this] { return env.PathTo("tclsh"); },
                  [this] { return env.VersionOf("tclsh"); },
                  [this](const std::string& version, const std::string& requirement) {
                    return env.VSatisfies("tclsh", version, requirement);
                  }};
}

}  // namespace wendle
