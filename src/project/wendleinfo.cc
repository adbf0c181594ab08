/*
 * Brings a project's Tcl files into line with its metadata, which must be loaded first.
 * SaveWendleInfo drives the work: it regenerates lib/wendleinfo if the project has an application,
 * then updates marked blocks in the application loaders and in the index and module files under
 * lib. TagSplit cuts a text at a pair of marker lines; TagReplace and UpdateRequires change what
 * lies between them and join the parts again.
 */
#include "project/wendleinfo.h"

#include <algorithm>
#include <filesystem>

#include "support/failure.h"
#include "support/files.h"
#include "support/normalize.h"
#include "support/tcl.h"
#include "support/template.h"
#include "support/templates.h"

namespace fs = std::filesystem;

namespace wendle {

namespace {

// Lines are split at "\n" alone, so in a file with CR LF ends they keep their "\r".
bool EndsWithCr(const std::string& line) { return !line.empty() && line.back() == '\r'; }

// The markers are the last line of before and the first of after, so they survive the rewrite and
// the next run finds them again.
std::string JoinParts(const TagParts& parts) {
  Words all = parts.before;
  all.insert(all.end(), parts.block.begin(), parts.block.end());
  all.insert(all.end(), parts.after.begin(), parts.after.end());
  return Join(all, "\n");
}

bool IsRegularFile(const Project& project, const std::string& path) { return IsFile(project.Scope().disk(), path); }

bool IsDirectory(const Project& project, const std::string& path) {
  // Qualified, because the function being defined hides wendle's own of the same name.
  return wendle::IsDirectory(project.Scope().disk(), path);
}

// Developer-owned files are read and written as raw bytes, so that line ends,
// encodings and everything outside the block stay exactly as they were.
void ReplaceBlockInFile(const Project& project, const std::string& path, const std::string& tag, const std::string& block) {
  std::string text = ReadBinary(path, project.Scope().disk());
  // A file without the block is not written at all.
  if (!TagSplit(tag, text)) return;
  WriteBinary(project.Scope(), path, TagReplace(tag, text, block));
}

// The project's metadata as one Tcl word: the key/value list, quoted as a
// list element.
std::string MetaWord(const Project& project) {
  return tcl::QuoteElement(tcl::ListQuote(project.Metadata()));
}

// Rebuilds the require block of a pkgModules.tcl file.
void UpdateRequires(std::ostream& out, const Project& project, const std::string& path) {
  std::string text = ReadBinary(path, project.Scope().disk());
  std::optional<TagParts> parts = TagSplit("require", text);
  if (!parts) return;
  // With true, Tcl and Tk are included, so their lines are updated instead of drawing the warning
  // below.
  Words required = project.RequireNames(true);
  for (std::string& line : parts->block) {
    bool cr = EndsWithCr(line);
    std::string tight = Tighten(cr ? line.substr(0, line.size() - 1) : line);
    if (!StartsWith(tight, "package require ")) continue;
    Words words;
    try {
      words = tcl::ListSplit(tight);
    } catch (const Failure&) {
      continue;  // not a well-formed command: the developer's line stays as it is
    }
    if (words.size() < 3) continue;
    const std::string& pkg = words[2];
    // Quoted as the line had it, so a name such as {my pkg} keeps its braces.
    std::string rewritten;
    // A declared requirement wins over a directory in lib. In a project at 1.2 that requires json
    // 1.3, "package require json 1.0" becomes "package require json 1.3"; an undeclared package
    // found in lib gets 1.2, the version SaveWendleInfo writes into its provide block.
    if (std::find(required.begin(), required.end(), pkg) != required.end()) {
      rewritten = "package require " + tcl::QuoteElement(pkg) + " " + project.RequireVersion(pkg);
    } else if (IsDirectory(project, project.Root({"lib", pkg}))) {
      rewritten = "package require " + tcl::QuoteElement(pkg) + " " + project.Version();
    } else {
      out << "Warning: " << NormalizePath(project.Scope().disk(), path, "", std::nullopt) << " \n"
              << "requires package \"" << pkg << "\", but \"" << pkg << "\" is\n"
              << "not required in project.wendle.\n\n";
      continue;
    }
    line = rewritten + (cr ? "\r" : "");
  }
  WriteBinary(project.Scope(), path, JoinParts(*parts));
}

}  // namespace

// Takes the first begin marker and the first end marker after it; if either is absent there is no
// result. A marker must start its line, but anything may follow it, such as "\r". For the lines a,
// begin, x, end, z, b is 1 and e is 3: before is a and begin, block is x, after is end and z.
std::optional<TagParts> TagSplit(const std::string& tag, const std::string& text) {
  const std::string begin = "# -wendle-" + tag + "-begin";
  const std::string end = "# -wendle-" + tag + "-end";
  Words lines = Split(text, '\n');
  size_t b = 0;
  while (b < lines.size() && !StartsWith(lines[b], begin)) ++b;
  if (b == lines.size()) return std::nullopt;
  size_t e = b + 1;
  while (e < lines.size() && !StartsWith(lines[e], end)) ++e;
  if (e == lines.size()) return std::nullopt;
  TagParts parts;
  parts.before.assign(lines.begin(), lines.begin() + static_cast<long>(b) + 1);
  parts.block.assign(lines.begin() + static_cast<long>(b) + 1, lines.begin() + static_cast<long>(e));
  parts.after.assign(lines.begin() + static_cast<long>(e), lines.end());
  return parts;
}

std::string TagReplace(const std::string& tag, const std::string& text, const std::string& block) {
  std::optional<TagParts> parts = TagSplit(tag, text);
  if (!parts) return text;
  // The begin marker's line decides the line ends of the new block. It is always the last of
  // before, so back() has an element to return.
  bool cr = EndsWithCr(parts->before.back());
  parts->block = Split(block, '\n');
  if (cr) {
    for (std::string& line : parts->block)
      if (!EndsWithCr(line)) line += '\r';
  }
  return JoinParts(*parts);
}

void WendleInfoElement(const Project& project, const Words& args) {
  SubstTable vars = {{"project", project.Name()}, {"description", project.Description()}};
  // Only wendleinfo.tcl is filled in with the metadata; the other two templates get the shorter
  // table.
  SubstTable meta_vars = vars;
  meta_vars.emplace_back("meta", MetaWord(project));
  GenTree(project, {
                       {"lib/wendleinfo/pkgIndex.tcl", MapSubst(std::string(TemplateText("wendleinfo_pkgIndex.tcl")), vars)},
                       {"lib/wendleinfo/pkgModules.tcl", MapSubst(std::string(TemplateText("wendleinfo_pkgModules.tcl")), vars)},
                       {"lib/wendleinfo/wendleinfo.tcl", MapSubst(std::string(TemplateText("wendleinfo.tcl")), meta_vars)},
                   });
}

void SaveWendleInfo(std::ostream& out, Project& project) {
  Precond(project.GotInfo(), "the project metadata is not loaded");

  if (project.GotApp()) WendleInfoElement(project, {});

  const std::string tcl_rqmt = project.RequireVersion("Tcl");
  for (const std::string& app : project.AppNames()) {
    std::string loader = project.AppLoader(app);
    if (!IsRegularFile(project, loader)) continue;
    std::string text = ReadBinary(loader, project.Scope().disk());
    // TagReplace returns the text unchanged when a block is missing, so a loader without a tk
    // block needs no check of its own.
    text = TagReplace("tcl", text, "package require Tcl " + tcl_rqmt);
    text = TagReplace("tk", text, "package require Tk " + tcl_rqmt);
    WriteBinary(project.Scope(), loader, text);
  }

  // Runs after WendleInfoElement, so a newly generated lib/wendleinfo is visited too.
  for (const std::string& dir : project.GlobDirs({"lib", "*"})) {
    std::string pkg = fs::path(dir).filename().string();
    std::string word = tcl::QuoteElement(pkg);  // the name as one Tcl word
    std::string index = dir + "/pkgIndex.tcl";
    std::string modules = dir + "/pkgModules.tcl";
    if (IsRegularFile(project, index)) {
      // The $dir is left in the text for Tcl to substitute when it reads the index.
      ReplaceBlockInFile(project, index, "ifneeded",
                         "package ifneeded " + word + " " + project.Version() +
                             " [list source [file join $dir pkgModules.tcl]]");
    }
    if (IsRegularFile(project, modules)) {
      ReplaceBlockInFile(project, modules, "provide", "package provide " + word + " " + project.Version());
      // Reads the file again, so it has to follow the write of the provide block to keep that
      // change.
      UpdateRequires(out, project, modules);
    }
  }
}

}  // namespace wendle
