#include "tools/run.h"

namespace wendle {

Run::Run(std::ostream& o, std::string dir, Environ e, ProcessRunner& p)
    : Context(o, std::move(dir), std::move(e)),
      processes(p),
      config(*this),
      env(*this, config, processes),
      teacup(*this, env, processes),
      teapot(*this, env, teacup),
      project(*this, TclShell{[this] { env.PrefetchVersion("tclsh"); }, [this] { return env.PathTo("tclsh"); },
                              [this] { return env.VersionOf("tclsh"); }}),
      basekit(*this, env, teacup) {}

}  // namespace wendle
