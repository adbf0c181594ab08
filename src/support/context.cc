/*
 * Output that depends on the verbose flag, and lookups in the context's stored environment, where
 * an unset variable and an empty one read alike.
 */
#include "support/context.h"

namespace wendle {

Context::Context(std::ostream& o, std::string dir, Environ e) : out(o), cwd(std::move(dir)), environ(std::move(e)) {}

void Context::Vputs(const std::string& text) {
  if (verbose) out << text << '\n';
}

std::string Context::GetEnv(const std::string& name) const {
  auto it = environ.find(name);
  return it == environ.end() ? std::string() : it->second;
}

}  // namespace wendle
