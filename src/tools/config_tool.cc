// The config tool: lists, queries, changes and resets the user configuration.
#include <algorithm>

#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"

namespace wendle {

namespace {

// Without a pattern "*" selects all names. The star in front of a line marks a value that differs
// from its default, so a parameter explicitly set to its default looks untouched. Empty values are
// shown as "" to keep the column visible.
void List(Run& run, const Words& args) {
  CheckArgs("wendle config list", 0, 1, "?pattern?", args);
  Config& config = run.config;
  Words names = config.Names(args.empty() ? "*" : args[0]);
  size_t width = LmaxLen(names);
  for (const auto& name : names) {
    std::string value = config.Get(name);
    run.out << (value != config.GetDefault(name) ? "*" : " ") << " " << PadRight(name, width) << " "
            << (value.empty() ? "\"\"" : value) << "\n";
  }
}

void Get(Run& run, const Words& args) {
  CheckArgs("wendle config get", 1, 1, "name", args);
  const std::string& name = args[0];
  // The name is looked up in the full list first, so that an unknown parameter ends in an error
  // instead of printing whatever Get would return for it.
  Words names = run.config.Names();
  if (std::find(names.begin(), names.end(), name) == names.end())
    Fatal("Unknown configuration parameter: \"" + name + "\"");
  run.out << run.config.Get(name) << "\n";
}

void Set(Run& run, const Words& args) {
  CheckArgs("wendle config set", 2, 2, "name value", args);
  // Read, change and save under the lock, so that concurrent changes of
  // other parameters are kept.
  auto lock = run.config.Lock();
  run.config.Reload();
  try {
    // A rejected name or value arrives as INVALID and is passed to the user as a fatal message;
    // other failures travel on unchanged. Either way Save is skipped, so the stored configuration
    // stays as it was.
    run.config.Set(args[0], args[1]);
  } catch (const Failure& f) {
    if (f.code() == "INVALID") Fatal(f.message());
    throw;
  }
  run.config.Save();
}

void Reset(Run& run, const Words& args) {
  CheckArgs("wendle config reset", 0, 1, "?pattern?", args);
  Config& config = run.config;
  auto lock = config.Lock();
  config.Reload();
  // An empty pattern given explicitly has the same effect as none: everything is reset.
  std::string pattern = args.empty() ? "" : args[0];
  if (pattern.empty()) {
    config.Clear();
    run.out << "Reset all configuration parameters to their defaults.\n";
  } else {
    Words names = config.Names(pattern);
    // The count covers all names that match, including those already at their default. A pattern
    // without a match reports 0 and still saves.
    for (const auto& name : names) config.Set(name, config.GetDefault(name));
    run.out << "Reset " << names.size() << " parameter(s) to their defaults.\n";
  }
  config.Save();
}

// Reads args[0] unchecked, relying on the minimum of one argument declared in kConfigTool.
void Execute(Run& run, const Words& args) {
  const std::string& sub = args[0];
  Words rest(args.begin() + 1, args.end());
  if (sub == "list") {
    List(run, rest);
  } else if (sub == "get") {
    Get(run, rest);
  } else if (sub == "set") {
    Set(run, rest);
  } else if (sub == "reset") {
    Reset(run, rest);
  } else {
    Fatal("Unknown 'wendle config' subcommand: \"" + sub + "\"");
  }
}

}  // namespace

// A const object at namespace scope is private to its file by default; extern makes it visible to
// the code that collects the tools.
extern const ToolDef kConfigTool = {
    "config",
    "Wendle configuration tool.",
    1,
    kNoLimit,
    "<subcommand> ?<arg>...?",
    true,
    R"(
    The "wendle config" tool sets and queries Wendle's configuration
    parameters.  See the config(5) man page for a description of 
    each of the parameters.

    The "wendle config" tool has several subcommands:

    wendle config list ?<pattern>?
        List configuration parameters and their values.  If pattern is
        given, it's a [string match] pattern; the list will include only
        parameters whose names match the pattern.

    wendle config get <name>
        Prints the value of the named parameter.

    wendle config set <name> <value>
        Sets the value of the named parameter.

    wendle config reset
        Resets all configuration parameters to their default values.
)",
    &Execute,
};

}  // namespace wendle
