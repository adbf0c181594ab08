// The registry of tools: every subcommand's definition, argument checking and use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/util.h"

namespace wendle {

struct Run;

/// One tool: its definition, help text and implementation.
struct ToolDef {
  std::string_view name;
  std::string_view description;
  int min;                 ///< least number of argument words
  int max;                 ///< greatest number, or kNoLimit
  std::string_view usage;  ///< argument part of the usage line; may be empty
  bool needstree;          ///< runs only inside a project tree, after loading it
  std::string_view help;   ///< help text as written; outdented when shown
  void (*execute)(Run& run, const Words& args);
};

/// The registered tools, in registration order.
const std::vector<const ToolDef*>& RegisteredTools();
/// The tool of that exact name, or null.
const ToolDef* FindTool(std::string_view name);
/// The registered names in ascending character-code order.
Words ToolNames();
/// "wendle <name> <usage>" (ends in a blank when the usage is empty).
std::string ToolUsage(const ToolDef& tool);
/// Checks the argument count and runs the tool; an unknown name is FATAL.
void UseTool(Run& run, const std::string& name, const Words& args);
/// FATAL "Usage: <command> <usage>" unless min <= count <= max.
void CheckArgs(const std::string& command, int min, int max, std::string_view usage, const Words& args);

}  // namespace wendle
