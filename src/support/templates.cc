#include "support/templates.h"

#include "support/failure.h"

namespace wendle {

std::string_view TemplateText(std::string_view path) {
  const auto& table = TemplateTable();
  auto it = table.find(path);
  Precond(it != table.end(), "no such template: " + std::string(path));
  return it->second;
}

}  // namespace wendle
