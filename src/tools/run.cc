#include "tools/run.h"

namespace wendle {

Run::Run(std::ostream& o, std::string dir, Environ e)
    : out(o), cwd(std::move(dir)), environ(std::move(e)), config(*this), env(*this), teacup(*this), teapot(*this), project(*this),
      basekit(*this) {}

void Run::Vputs(const std::string& text) {
  if (verbose) out << text << '\n';
}

std::string Run::GetEnv(const std::string& name) const {
  auto it = environ.find(name);
  return it == environ.end() ? std::string() : it->second;
}

}  // namespace wendle
