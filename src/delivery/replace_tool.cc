// The replace tool.
#include <filesystem>

#include "frontend/run.h"
#include "frontend/tool.h"
#include "support/failure.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

// Every occurrence of target replaced by subtext in one left-to-right pass.
std::string ReplaceAll(const std::string& text, const std::string& target, const std::string& subtext) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(target, from)) != std::string::npos; from = at + target.size()) {
    out.append(text, from, at - from);
    out += subtext;
  }
  out.append(text, from, std::string::npos);
  return out;
}

void Execute(Run& run, const Words& args) {
  const std::string& target = args[0];
  const std::string& subtext = args[1];
  Words names(args.begin() + 2, args.end());

  // Every name is checked before any file changes.
  Words paths;
  for (const std::string& name : names) {
    std::string path = fs::path(name).is_absolute() ? name : run.cwd + "/" + name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) Fatal("No such file: " + name);
    paths.push_back(path);
  }

  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& path = paths[i];
    try {
      std::string text = ReadFile(path);
      // An empty target occurs nowhere.
      if (target.empty() || text.find(target) == std::string::npos) continue;
      run.out << names[i] << "\n";
      std::string replaced = ReplaceAll(text, target, subtext);
      // The backup is complete before the file itself is touched.  Where the
      // file is about to be replaced by a new one, the backup can simply keep
      // the old one; otherwise it must be a copy of its own.
      // A named file's writes stay in its own directory, so a link in it
      // cannot carry the replacement to a file elsewhere.
      WriteScope scope(fs::path(path).parent_path().string());
      std::error_code ec;
      if (replaced == text || fs::is_symlink(path, ec)) {
        CopyFile(scope, path, path + "~");
      } else {
        LinkOrCopyFile(scope, path, path + "~");
      }
      WriteFile(scope, path, replaced);
    } catch (const Failure& failure) {
      Fatal("Error replacing in \"" + names[i] + "\": " + failure.message());
    }
  }
}

}  // namespace

extern const ToolDef kReplaceTool = {
    "replace",
    "Global text replacement across files.",
    3,
    kNoLimit,
    "<target> <subtext> <file> ?<file>...?",
    false,
    R"(
    The "wendle replace" tool looks for the target text in the named files,
    and replaces it with the substitution text, saving the old content to
    backup files.  E.g.,

    $ wendle replace Fred George *.tcl

    replaces all occurrences of "Fred" with "George" in the .tcl files
    in the current directory.

    NOTE: "wendle replace" is not tied to the project tree; it can be used
    with any text files.
)",
    &Execute,
};

}  // namespace wendle
