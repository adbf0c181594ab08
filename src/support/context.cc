/*
 * Serves a run's shared context from its own copy of the environment: the HOME found there is what
 * "~" becomes in Normalize, and Home tells an unset HOME from an empty one, which GetEnv does not.
 */
#include "support/context.h"

#include "support/normalize.h"

namespace wendle {

Context::Context(std::ostream& o, std::string dir, Environ e) : out(o), cwd(std::move(dir)), environ(std::move(e)) {}

void Context::Vputs(const std::string& text) {
  if (verbose) out << text << '\n';
}

std::string Context::GetEnv(const std::string& name) const {
  auto it = environ.find(name);
  return it == environ.end() ? std::string() : it->second;
}

std::optional<std::string> Context::Home() const {
  auto it = environ.find("HOME");
  if (it == environ.end()) return std::nullopt;
  return it->second;
}

std::string Context::Normalize(const std::string& path, const std::string& base) const {
  return NormalizePath(*disk, path, base, Home());
}

}  // namespace wendle
