/*
 * Maps a tool's name to its definition and runs it. UseTool looks the name up, rejects an unknown
 * one, checks the argument count against the definition's limits and then calls its function
 * pointer with the run. Lookup and the sorted name list read the same static table of pointers, so
 * a new tool needs an entry there as well as an extern declaration.
 */
#include "tools/tool.h"

#include <algorithm>

#include "support/failure.h"

namespace wendle {

extern const ToolDef kBasekitTool, kBuildTool, kConfigTool, kDepsTool, kDistTool, kDocsTool,
    kEnvTool, kHelpTool, kInfoTool, kInstallTool, kNewTool, kReplaceTool, kRunTool, kShellTool,
    kTeapotTool, kTestTool, kVersionTool;

const std::vector<const ToolDef*>& RegisteredTools() {
  static const std::vector<const ToolDef*> tools = {
      &kBasekitTool, &kBuildTool, &kConfigTool, &kDepsTool,    &kDistTool, &kDocsTool,
      &kEnvTool,     &kHelpTool,  &kInfoTool,   &kInstallTool, &kNewTool,  &kReplaceTool,
      &kRunTool,     &kShellTool, &kTeapotTool, &kTestTool,    &kVersionTool,
  };
  return tools;
}

const ToolDef* FindTool(std::string_view name) {
  // A later definition under the same name replaces an earlier one.
  const ToolDef* found = nullptr;
  for (const ToolDef* t : RegisteredTools())
    if (t->name == name) found = t;
  return found;
}

Words ToolNames() {
  Words names;
  for (const ToolDef* t : RegisteredTools()) Ladd(names, {std::string(t->name)});
  std::sort(names.begin(), names.end());
  return names;
}

std::string ToolUsage(const ToolDef& tool) {
  return "wendle " + std::string(tool.name) + " " + std::string(tool.usage);
}

void CheckArgs(const std::string& command, int min, int max, std::string_view usage, const Words& args) {
  int n = static_cast<int>(args.size());
  // kNoLimit is tested by itself because it is a marker, not a number to compare the count with.
  if (n >= min && (max == kNoLimit || n <= max)) return;
  Fatal("Usage: " + command + " " + std::string(usage));
}

void UseTool(Run& run, const std::string& name, const Words& args) {
  const ToolDef* tool = FindTool(name);
  if (!tool)
    Fatal("Wendle has no tool called \"" + name + "\".  Please see\n\"wendle help\" for a list of available tools.");
  // The check must precede the call, since a tool may rely on its limits: teapot, with a maximum
  // of 1, looks at no second word.
  CheckArgs("wendle " + name, tool->min, tool->max, tool->usage, args);
  tool->execute(run, args);
}


}  // namespace wendle
