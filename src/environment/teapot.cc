/*
 * Examines the default repository through the client proxy and fills in a script for it. Exists
 * and Writable ask the disk about the path from Repository; IsLinked runs the client's "link info"
 * on one end and looks for the other in the reply. Ok joins writability with both link directions,
 * and FixScript fills the batch or shell template with values quoted for that interpreter.
 */
#include "environment/teapot.h"

#include <unistd.h>

#include "support/failure.h"
#include "support/tcl.h"
#include "support/template.h"
#include "support/templates.h"

namespace wendle {

namespace {

bool HasLinkTo(const std::string& info, const std::string& label, const std::string& path, const Disk& disk) {
  for (const auto& linked : Teapot::LinkedPaths(info, label))
    if (os::PathEqual(linked, path, disk)) return true;
  return false;
}

// A word that a POSIX shell reads back as the value: characters that it
// would interpret get a backslash; a line end forces single quotes.
std::string ShellWord(const std::string& value) {
  if (value.empty()) return "''";
  // A backslash before a line end would make the shell drop both, hence single quotes here. A
  // quote in the value closes the quoting, adds an escaped quote and opens it again.
  if (value.find('\n') != std::string::npos) return "'" + MapReplace(value, {{"'", "'\\''"}}) + "'";
  std::string word;
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!(std::isalnum(c) || c >= 0x80 || std::string_view("_@%+=:,./-").find(ch) != std::string_view::npos))
      word += '\\';
    word += ch;
  }
  return word;
}

// A word that cmd.exe reads back as the value.
std::string BatchWord(const std::string& value) {
  if (!value.empty() && value.find_first_of(" \t&|<>^()%!,;=\"") == std::string::npos) return value;
  // A batch file reads %% as one percent sign, so 50% is written as "50%%".
  return "\"" + MapReplace(value, {{"%", "%%"}}) + "\"";
}

}  // namespace

Words Teapot::LinkedPaths(const std::string& info, const std::string& label) {
  Words paths;
  for (const auto& line : Split(info, '\n')) {
    if (!StartsWith(line, label)) continue;
    size_t i = label.size();
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // With the label "Shell", "Shell /usr/bin/tclsh" gives "/usr/bin/tclsh"; a line with no blank
    // after the label, or nothing after the blanks, is skipped.
    if (i > label.size() && i < line.size()) paths.push_back(line.substr(i));
  }
  return paths;
}

std::string Teapot::WendlePath() { return ctx_.Normalize(env_.AppData({"teapot"}), ctx_.cwd); }

bool Teapot::Exists() {
  FileInfo info;
  return ctx_.disk->Stat(teacup_.Repository(), true, info) == 0;
}

bool Teapot::Writable() { return ctx_.disk->Access(teacup_.Repository(), W_OK) == 0; }

bool Teapot::IsLinked(Link direction) {
  std::string teapot = teacup_.Repository();
  std::string tclsh = env_.PathTo("tclsh", true);
  if (direction == Link::kTeapot2Shell) return HasLinkTo(teacup_.Link({"info", teapot}), "Shell", tclsh, *ctx_.disk);
  return HasLinkTo(teacup_.Link({"info", tclsh}), "Repository", teapot, *ctx_.disk);
}

// Writability comes first: when it fails, neither link query is run.
bool Teapot::Ok() { return Writable() && IsLinked(Link::kTeapot2Shell) && IsLinked(Link::kShell2Teapot); }

std::string Teapot::FixScript(os::Flavor flavor, const std::string& teacup, const std::string& wendlepath,
                              const std::string& tclsh, const std::string& indexcache, const std::string& user) {
  if (flavor == os::Flavor::kWindows) {
    return MapSubst(std::string(TemplateText("fixteapot.bat")),
                    {{"teacup", BatchWord(teacup)}, {"wendlepath", BatchWord(wendlepath)}, {"tclsh", BatchWord(tclsh)}});
  }
  // The index cache path comes with its blanks already escaped for the
  // shell (macOS); unescape them so that each character is quoted once.
  return MapSubst(std::string(TemplateText("fixteapot.sh")),
                  {{"teacup", ShellWord(teacup)},
                   {"wendlepath", ShellWord(wendlepath)},
                   {"tclsh", ShellWord(tclsh)},
                   {"indexcache", ShellWord(MapReplace(indexcache, {{"\\ ", " "}}))},
                   {"user", ShellWord(user)}});
}

}  // namespace wendle
