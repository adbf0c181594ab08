#include "tools/run.h"

namespace wendle {

Run::Run(std::ostream& o, std::string dir, Environ e)
    : Context(o, std::move(dir), std::move(e)),
      config(*this),
      env(*this, config),
      teacup(*this, env),
      teapot(*this, env, teacup),
      project(*this, TclShell{[this] { env.PrefetchVersion("tclsh"); }, [this] { return env.PathTo("tclsh"); },
                              [this] { return env.VersionOf("tclsh"); }}),
      basekit(*this, env, teacup) {}

}  // namespace wendle
