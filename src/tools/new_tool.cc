// The new tool: lists the tree types, explains one, or creates a tree.

#include "creation/tree.h"
#include "tools/run.h"
#include "tools/tool.h"
#include "support/failure.h"

namespace wendle {

namespace {

void ListTreeTypes(Run& run) {
  auto row = [&](const std::string& type, const std::string& args) {
    run.out << "  " << PadRight(type, 8) << " " << args << "\n";
  };
  run.out << "Wendle supports the following project tree types:\n\n\n";
  row("Type", "Arguments");
  row(std::string(8, '-'), std::string(33, '-'));
  const TreeRegistry& trees = Trees();
  for (const std::string& name : trees.Names()) row(name, Join(trees.Find(name)->usage, " "));
  run.out << "\n"
             "To see details about a particular tree type, enter\n"
             "\"wendle new <ttype>\" with no additional arguments.\n";
}

// The project tree check comes after the listing and the usage text, so both can be read inside a
// project tree; only creation is refused there.
void Execute(Run& run, const Words& argv) {
  if (argv.empty()) {
    ListTreeTypes(run);
    return;
  }
  // Lshift takes the type off the front of this copy, which leaves args with the type's own
  // arguments.
  Words args = argv;
  std::string ttype = Lshift(args);
  const TreeDef* tree = Trees().Find(ttype);
  if (!tree) {
    Fatal("Wendle doesn't define a project tree type called \n\"" + ttype +
          "\".  Enter \"wendle new\" without any other\narguments to see a complete list of tree types.");
  }
  // The type itself is not counted: for a type with min 1, "wendle new <ttype>" gives n = 0 and
  // prints the usage and help. This is not a failure, so the run ends normally.
  int n = static_cast<int>(args.size());
  if (n < tree->min || (tree->max != kNoLimit && n > tree->max)) {
    run.out << "Usage: wendle new " << ttype << " " << Join(tree->usage, " ") << "\n\n\n" << tree->help << "\n";
    return;
  }
  if (run.project.InTree()) {
    Fatal("Wendle will not create a project tree within another\n"
          "project tree.  Please move to a directory outside\n"
          "any project tree.");
  }
  // Reading args[0] needs a min of at least 1 in the tree type's definition. An empty name skips
  // the test below, where cwd + "/" would name the current directory itself.
  const std::string& project = args[0];
  // Any entry counts, a dangling symbolic link included.
  if (!project.empty() && Exists(*run.disk, run.cwd + "/" + project))
    Fatal("A directory called \"" + project + "\" already exists here.");
  Trees().Create(TreeDeps{run, run.project, run.Shell()}, ttype, args);
}

}  // namespace

// Any number of arguments is let through here, since the limits differ by tree type and Execute
// checks them.
extern const ToolDef kNewTool = {
    "new",
    "Create new project trees",
    0,
    kNoLimit,
    "<template> <arg>...",
    false,
    R"(
    The "wendle new" tool creates new project trees customized for
    particular purposes.  Enter "wendle new" with no arguments
    for a list of available tree templates, and "wendle new <template>"
    for a description of that template and its arguments.
)",
    &Execute,
};

}  // namespace wendle
