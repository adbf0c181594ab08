/*
 * Looks up an embedded template by exact name and returns a view, not a copy.
 */
#include "support/templates.h"

#include "support/failure.h"

namespace wendle {

std::string_view TemplateText(std::string_view name) {
  const auto& table = TemplateTable();
  auto it = table.find(name);
  Precond(it != table.end(), "no such template: " + std::string(name));
  return it->second;
}

}  // namespace wendle
