/*
 * Keeps the table of project tree recipes, built on the first call to Trees, and runs one by name,
 * handing its arguments on unchanged so that the recipe itself must check their count.
 */
#include "creation/tree.h"

#include "support/failure.h"

namespace wendle {

void TreeRegistry::Register(const std::string& name, const Words& usage, int min, int max, TreeOp command,
                            const std::string& help) {
  Precond(min >= 1, "At least one argument is required");
  // The emptiness test comes first because reading usage[0] of an empty list is undefined.
  Precond(!usage.empty() && usage[0] == "project", "The first tree argument must be \"project\"");
  Ladd(names_, {name});
  records_[name] = TreeDef{name, usage, min, max, command, Outdent(help)};
}

const TreeDef* TreeRegistry::Find(const std::string& name) const {
  auto it = records_.find(name);
  return it == records_.end() ? nullptr : &it->second;
}

void TreeRegistry::Create(const TreeDeps& deps, const std::string& name, const Words& args) const {
  const TreeDef* def = Find(name);
  if (!def) Fatal("Unknown project tree: \"" + name + "\"");
  def->command(deps, args);
}

const TreeRegistry& Trees() {
  static const TreeRegistry registry = [] {
    TreeRegistry r;
    r.Register("app", {"project", "appname"}, 2, 2, &AppTree, kAppTreeHelp);
    return r;
  }();
  return registry;
}

}  // namespace wendle
