// The help tool: the tool list and each tool's help text.
#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"

namespace wendle {

namespace {

// Parentheses matter here: they give 70 dashes, where braces would make a string of the two
// characters 70 and '-'.
const std::string kRule(70, '-');

void PrintToolList(Run& run) {
  std::string lines;
  // Names are padded to 8 columns so that the dashes line up: "env" gets five spaces before the "
  // - ".
  for (const auto& name : ToolNames())
    lines += PadRight(name, 8) + " - " + std::string(FindTool(name)->description) + "\n";
  run.out << "\n"
          << "wendle help ?<topic>?\n"
          << kRule << "\n"
          << "wendle is a tool for working with Tcl projects.  It has\n"
          << "the following subcommands:\n\n"
          << lines << "\n"
          << "In addition, you can use 'wendle' to execute Tcl scripts in\n"
          << "the context of the project's code base (i.e., with access to\n"
          << "the project's packages):\n\n"
          << "   $ wendle myfile.tcl args....\n\n"
          << "Use 'wendle help <topic>' to see more about any tool.\n";
}

void Execute(Run& run, const Words& args) {
  std::string topic = args.empty() ? "" : args[0];
  // This comes before the lookup, so "wendle help help" prints the list too and the placeholder
  // text in kHelpTool is not shown.
  if (topic.empty() || topic == "help") {
    PrintToolList(run);
    return;
  }
  const ToolDef* tool = FindTool(topic);
  // Fatal throws, which keeps the null pointer from being dereferenced below.
  if (!tool) Fatal("No help is available for this topic: \"" + topic + "\"");
  run.out << "\n" << ToolUsage(*tool) << "\n" << kRule << "\n" << Outdent(std::string(tool->help)) << "\n";
}

}  // namespace

extern const ToolDef kHelpTool = {
    "help", "Displays this help.", 0, 1, "<topic>", false,
    "No help entry needed.  This is a special case.", &Execute,
};

}  // namespace wendle
