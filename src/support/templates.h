// Texts of generated files, compiled into the binary from src/*/templates/.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace wendle {

/// Every embedded template, keyed by its file name ("appLoader.tcl"),
/// which is unique across every templates/ folder.
const std::map<std::string_view, std::string_view>& TemplateTable();

/// The text of one embedded template; an unknown name is an ASSERT failure.
std::string_view TemplateText(std::string_view name);

}  // namespace wendle
